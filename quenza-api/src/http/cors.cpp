/*
 * Decides which origins get cross-origin headers and writes those headers. The constructor turns
 * the configured entries into lower-case origins plus a flag for "*", and allows() matches a
 * request's origin against them. Both preflight() and decorate() rely on that decision, and both
 * add vary whether or not the origin is allowed. Nothing changes after construction.
 */
#include "http/cors.hpp"

#include <algorithm>

#include "quenza-model/ascii.hpp"

namespace quenza::api {
namespace {

constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ascii::to_lower);
    return out;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Since set() replaces a field, an existing value is joined with the new names first; otherwise
// what a handler had put there would be lost.
void add_vary(bhttp::fields& headers) {
    auto it = headers.find(bhttp::field::vary);
    if (it == headers.end()) {
        headers.set(bhttp::field::vary, kVary);
        return;
    }
    std::string joined(it->value());
    joined.append(", ").append(kVary);
    headers.set(bhttp::field::vary, joined);
}

}  // namespace

std::vector<std::string> CorsPolicy::default_origins() {
    return {"corvane://localhost", "http://corvane.localhost", "http://localhost:1420", "http://127.0.0.1:1420"};
}

CorsPolicy::CorsPolicy(std::vector<std::string> entries) {
    if (entries.empty()) entries = default_origins();
    for (const std::string& e : entries) {
        if (e == "*") {
            any_origin_ = true;
            continue;
        }
        Entry entry;
        std::string_view text = e;
        while (!text.empty() && text.back() == '/') text.remove_suffix(1);
        if (text.ends_with(":*")) {
            entry.any_port = true;
            text.remove_suffix(2);
        }
        entry.origin = lower(text);
        entries_.push_back(std::move(entry));
    }
}

bool CorsPolicy::allows(std::string_view origin) const {
    if (any_origin_) return true;
    if (origin.empty()) return false;
    // Entries are stored in lower case; the origin is compared without case.
    for (const Entry& e : entries_) {
        if (ascii::iequals(origin, e.origin)) return true;
        const std::size_t n = e.origin.size();
        if (e.any_port && origin.size() > n + 1 && ascii::iequals(origin.substr(0, n), e.origin) && origin[n] == ':' &&
            all_digits(origin.substr(n + 1)))
            return true;
    }
    return false;
}

Response CorsPolicy::preflight(const Request& request) const {
    // A refused origin also gets 200; it is the missing allow-origin header that makes the browser
    // block the call.
    Response r = Response::empty(200);
    const std::string_view origin = request.header("origin");
    if (allows(origin)) {
        r.headers.set(bhttp::field::access_control_allow_origin, any_origin_ ? std::string_view("*") : origin);
        r.headers.set(bhttp::field::access_control_allow_methods, "*");
        r.headers.set(bhttp::field::access_control_allow_headers, "*");
    }
    add_vary(r.headers);
    return r;
}

void CorsPolicy::decorate(std::string_view origin, bhttp::fields& headers) const {
    if (any_origin_) headers.set(bhttp::field::access_control_allow_origin, "*");
    else if (allows(origin)) headers.set(bhttp::field::access_control_allow_origin, origin);
    // A refused origin needs vary too, or a cache could hand the answer without allow-origin to a
    // page that is allowed.
    add_vary(headers);
}

}  // namespace quenza::api
