/*
 * Tests whether a content type announces JSON and builds the plain-text answers for bodies that
 * are refused. The refusals differ in status, so a client can tell a wrong type, an oversized
 * body, a failed read and bad JSON apart.
 */
#include "http/json_body.hpp"
#include "quenza-model/ascii.hpp"

#include <fmt/format.h>

namespace quenza::api {
namespace {

std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool is_json_content_type(std::string_view content_type) noexcept {
    // Without a ';' find() gives npos and substr() keeps the whole value, so parameters are
    // optional.
    std::string_view media = trim(content_type.substr(0, content_type.find(';')));
    const std::size_t slash = media.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view type = media.substr(0, slash);
    const std::string_view subtype = media.substr(slash + 1);
    if (!quenza::ascii::iequals(type, "application")) return false;
    if (quenza::ascii::iequals(subtype, "json")) return true;
    // More than five characters are needed, so a bare "+json" fails. "application/problem+json;
    // charset=utf-8" has the subtype "problem+json" and passes.
    return subtype.size() > 5 && quenza::ascii::iequals(subtype.substr(subtype.size() - 5), "+json");
}

Response unsupported_media_type() {
    return Response::text(415, "Expected request with `Content-Type: application/json`");
}

Response body_too_large() {
    return Response::text(
        413,
        fmt::format("Failed to buffer the request body: length limit exceeded (at most {} bytes)", kJsonBodyLimit));
}

Response body_unreadable(std::string_view reason) {
    return Response::text(400, fmt::format("Failed to buffer the request body: {}", reason));
}

Response json_rejection(const JsonReadError& error) {
    // Kind::Data alone means that the text parsed but did not fit; any other kind falls through to
    // 400.
    if (error.kind == JsonReadError::Kind::Data)
        return Response::text(422, fmt::format("Failed to deserialize the JSON body into the target type: {}", error));
    return Response::text(400, fmt::format("Failed to parse the request body as JSON: {}", error));
}

}  // namespace quenza::api
