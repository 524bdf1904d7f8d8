/*
 * Turns an error value into its JSON answer; details that are present but empty are still written,
 * since presence alone is tested.
 */
#include "http/api_error.hpp"

#include "quenza-model/json/writer.hpp"

namespace quenza::api {

Response error_response(const ApiError& e) {
    std::string body;
    body.reserve(128);
    body.append("{\"error\":");
    json::append_string(body, e.error);
    if (e.details) {
        body.append(",\"details\":");
        json::append_string(body, *e.details);
    }
    body.push_back('}');
    return Response::json(e.status, std::move(body));
}

}  // namespace quenza::api
