/*
 * Builds the answers of both probes with one helper, so they differ only in the status word and
 * share the version and the 200 code.
 */
#include "handlers/health/health.hpp"

#include "main/version.hpp"
#include "quenza-model/json/writer.hpp"

namespace quenza::api {
namespace {

Response health_response(std::string_view status) {
    std::string body;
    body.reserve(128);
    body.append("{\"status\":");
    json::append_string(body, status);
    body.append(",\"version\":");
    json::append_string(body, kVersion);
    body.push_back('}');
    return Response::json(200, std::move(body));
}

}  // namespace

Response health() { return health_response("ok"); }
Response ready() { return health_response("ready"); }

}  // namespace quenza::api
