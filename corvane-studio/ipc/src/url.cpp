/*
 * Parses absolute URLs into a normal form and matches them against patterns. parse_url and
 * UrlPattern::parse share the helpers for scheme, host, port and path segments, and both
 * lower-case the scheme and host and drop a default port, so matches can compare fields directly.
 * Text that parsers could read in different ways is refused, not repaired. Query and fragment end
 * the path and are not kept.
 */
#include "corvane-ipc/url.hpp"

#include <algorithm>
#include <charconv>

#include "corvane-ipc/glob.hpp"
#include "quenza-model/ascii.hpp"

namespace corvane::ipc {
namespace {

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), quenza::ascii::to_lower);
    return out;
}

// Plain ranges instead of std::isalpha, which depends on the locale and is undefined for negative
// char values.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An empty result means the scheme has no default here. parse_url also uses this to decide whether
// an empty path stands for "/".
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return std::nullopt;
}

// "." and ".." as a browser reads them, percent-encoded dots included.
bool is_single_dot(std::string_view s) { return s == "." || quenza::ascii::iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || quenza::ascii::iequals(s, ".%2e") || quenza::ascii::iequals(s, "%2e.") ||
           quenza::ascii::iequals(s, "%2e%2e");
}

// Scheme up to "://"; lower-cased into `out`, the rest after "://" returned.
std::optional<std::string_view> split_scheme(std::string_view text, std::string& out) {
    const auto colon = text.find("://");
    // text[0] can be read because a found "://" means the text is not empty. "http:example.com"
    // fails here for want of the slashes.
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    for (char c : scheme) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    out = lowered(scheme);
    return text.substr(colon + 3);
}

// Checks characters, not the form of an address: "[::1]" passes, "[]" is too short. Outside
// brackets only ASCII letters, digits, "-", "." and "_" pass, so an escaped or non-ASCII host is
// refused, and so is "*" in a pattern's host.
bool valid_host(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
            return is_digit(c) || (quenza::ascii::to_lower(c) >= 'a' && quenza::ascii::to_lower(c) <= 'f') ||
                   c == ':' || c == '.';
        });
    }
    return std::all_of(host.begin(), host.end(),
                       [](char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_'; });
}

// Host and port of an authority without user information.
bool split_host_port(std::string_view authority, std::string_view& host, std::string_view& port, bool& has_port) {
    // "[::1]:8080" gives host "[::1]" and port "8080"; the bracket is looked for first because the
    // address holds colons itself. "example.com:" sets has_port with an empty port, which the two
    // callers treat differently. Text after "]" that does not start with ":" is an error.
    std::size_t host_end;
    if (!authority.empty() && authority.front() == '[') {
        host_end = authority.find(']');
        if (host_end == std::string_view::npos) return false;
        ++host_end;
    } else {
        host_end = authority.find(':');
        if (host_end == std::string_view::npos) host_end = authority.size();
    }
    host = authority.substr(0, host_end);
    const std::string_view rest = authority.substr(host_end);
    has_port = !rest.empty();
    if (has_port && rest.front() != ':') return false;
    port = has_port ? rest.substr(1) : std::string_view{};
    return true;
}

std::optional<std::uint16_t> parse_port(std::string_view digits) {
    // At most five digits, so the value stays within 99999 and cannot overflow before the range
    // check. "65536" is refused there, while "00080" gives 80.
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), is_digit))
        return std::nullopt;
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "/a/b/" gives "a", "b" and an empty last segment, which stands for the trailing slash; "/" gives
// one empty segment and an empty path none. A path that is not empty must start with "/", as its
// first character is dropped unread.
std::vector<std::string> split_segments(std::string_view path) {
    std::vector<std::string> out;
    if (path.empty()) return out;
    path.remove_prefix(1);  // the leading '/'
    for (;;) {
        const auto slash = path.find('/');
        out.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// Applies "." and ".." the way a browser does: ".." never climbs above the
// root, and a path ending in one of them keeps its trailing slash.
std::vector<std::string> remove_dot_segments(const std::vector<std::string>& segments) {
    std::vector<std::string> out;
    // "/a/b/../c" becomes "a", "c". "/a/b/.." becomes "a" and an empty segment, the same as "/a/".
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const bool last = i + 1 == segments.size();
        const std::string& s = segments[i];
        if (is_double_dot(s)) {
            if (!out.empty()) out.pop_back();
            if (last) out.emplace_back();
        } else if (is_single_dot(s)) {
            if (last) out.emplace_back();
        } else {
            out.push_back(s);
        }
    }
    if (!segments.empty() && out.empty()) out.emplace_back();
    return out;
}

}  // namespace

std::string Url::origin() const {
    std::string out = scheme + "://" + host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

quenza::Result<Url, UrlProblem> parse_url(std::string_view text) {
    // Characters that parsers disagree on are refused outright.
    for (char c : text) {
        // Through unsigned char, bytes from 0x80 up are not negative and so are not taken for
        // control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '\\') return quenza::make_err(UrlProblem::Malformed);
    }
    Url url;
    auto rest = split_scheme(text, url.scheme);
    if (!rest) return quenza::make_err(UrlProblem::Malformed);

    const auto authority_end = rest->find_first_of("/?#");
    const std::string_view authority = rest->substr(0, authority_end);
    if (authority.find('@') != std::string_view::npos) return quenza::make_err(UrlProblem::UserInfo);
    std::string_view host;
    std::string_view port;
    bool has_port = false;
    if (!split_host_port(authority, host, port, has_port) || !valid_host(host))
        return quenza::make_err(UrlProblem::Malformed);
    url.host = lowered(host);
    if (has_port && !port.empty()) {
        url.port = parse_port(port);
        if (!url.port) return quenza::make_err(UrlProblem::Malformed);
        if (url.port == default_port(url.scheme)) url.port.reset();
    }

    // The check for npos is needed because substr throws when it starts past the end.
    std::string_view path = authority_end == std::string_view::npos ? std::string_view{} : rest->substr(authority_end);
    path = path.substr(0, path.find_first_of("?#"));
    // A slash or backslash hidden from this parser could reappear in the server's.
    const std::string lower_path = lowered(path);
    // Searched in the lower-cased copy, so "%2F" is found as well as "%2f". The query is already
    // cut off, so an encoded slash there does no harm.
    if (lower_path.find("%2f") != std::string::npos || lower_path.find("%5c") != std::string::npos ||
        lower_path.find("%00") != std::string::npos)
        return quenza::make_err(UrlProblem::Malformed);
    if (path.empty() && default_port(url.scheme)) path = "/";
    url.path = remove_dot_segments(split_segments(path));
    return url;
}

std::optional<std::string> origin_of(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed) return std::nullopt;
    return parsed->origin();
}

quenza::Result<UrlPattern, std::string> UrlPattern::parse(std::string_view pattern) {
    UrlPattern out;
    auto rest = split_scheme(pattern, out.scheme_);
    if (!rest) return quenza::make_err("a URL pattern needs a scheme: " + std::string(pattern));
    // Only "/" ends the authority here, so a pattern with "?" straight after its host fails the
    // host check.
    const auto slash = rest->find('/');
    const std::string_view authority = rest->substr(0, slash);
    std::string_view host;
    std::string_view port;
    bool has_port = false;
    if (!split_host_port(authority, host, port, has_port) || !valid_host(host))
        return quenza::make_err("a URL pattern needs a host: " + std::string(pattern));
    out.host_ = lowered(host);
    if (has_port && port == "*") {
        out.any_port_ = true;
    } else if (has_port) {
        // Unlike parse_url, a colon without a port is an error here, because parse_port refuses
        // empty digits.
        out.port_ = parse_port(port);
        if (!out.port_) return quenza::make_err("bad port in URL pattern: " + std::string(pattern));
        if (out.port_ == default_port(out.scheme_)) out.port_.reset();
    }
    out.path_ = split_segments(slash == std::string_view::npos ? std::string_view("/") : rest->substr(slash));
    return out;
}

bool UrlPattern::matches(const Url& url) const {
    if (url.scheme != scheme_ || url.host != host_) return false;
    if (!any_port_ && url.port != port_) return false;
    return glob_match(path_, url.path);
}

}  // namespace corvane::ipc
