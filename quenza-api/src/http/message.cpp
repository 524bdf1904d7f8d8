/*
 * Splits request targets into their parts, looks up headers and builds plain answers. path(),
 * query() and authority() parse the target afresh on each call and store nothing. What they
 * return, like the result of header(), is a view, so it must not be used after the request is
 * changed or destroyed.
 */
#include "http/message.hpp"

namespace quenza::api {

namespace {

// Where the authority of an absolute-form target starts: after "scheme://", the
// scheme being letters, digits, '+', '-' and '.' led by a letter (any case).
std::size_t authority_start(std::string_view t) {
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // The usual origin-form target ("/path") fails here, without a scan.
    if (t.empty() || !alpha(t[0])) return std::string_view::npos;
    const std::size_t sep = t.find("://");
    if (sep == std::string_view::npos) return std::string_view::npos;
    for (char c : t.substr(0, sep))
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::string_view::npos;
    return sep + 3;
}

}  // namespace

std::optional<std::string_view> Request::authority() const {
    const std::string_view t = target;
    const std::size_t start = authority_start(t);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t end = t.find_first_of("/?#", start);
    return t.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::string_view Request::path() const {
    std::string_view t = target;
    if (const std::size_t start = authority_start(t); start != std::string_view::npos) {
        const std::size_t slash = t.find_first_of("/?", start);
        t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
    const std::size_t q = t.find('?');
    return q == std::string_view::npos ? t : t.substr(0, q);
}

std::string_view Request::query() const {
    std::string_view t = target;
    // The first '?' ends the path and later ones belong to the query: "/a?x=1?y" gives "x=1?y". No
    // scheme or authority can hold a '?', so the absolute form needs no special case.
    const std::size_t q = t.find('?');
    return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

std::string_view Request::header(std::string_view name) const {
    // Beast compares field names without case. A missing header and an empty one both give an
    // empty view, so callers cannot tell them apart.
    auto it = headers.find(name);
    return it == headers.end() ? std::string_view() : std::string_view(it->value());
}

Request Request::make(bhttp::verb method, std::string target, std::string body, std::string_view content_type) {
    Request r;
    r.method = method;
    r.target = std::move(target);
    r.body = std::move(body);
    // An empty content type leaves the header out altogether, which is not the same as sending it
    // empty.
    if (!content_type.empty()) r.headers.set(bhttp::field::content_type, content_type);
    // A loopback Host lets the made request pass is_loopback_host().
    r.headers.set(bhttp::field::host, "127.0.0.1");
    return r;
}

std::string_view Response::header(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string_view() : std::string_view(it->value());
}

Response Response::json(unsigned status, std::string body) {
    Response r;
    r.status = status;
    // The body is taken as it is, so the caller must pass text that is already valid JSON.
    r.headers.set(bhttp::field::content_type, kJsonType);
    r.body = std::move(body);
    return r;
}

Response Response::text(unsigned status, std::string body) {
    Response r;
    r.status = status;
    r.headers.set(bhttp::field::content_type, kTextType);
    r.body = std::move(body);
    return r;
}

Response Response::empty(unsigned status) {
    Response r;
    r.status = status;
    return r;
}

}  // namespace quenza::api
