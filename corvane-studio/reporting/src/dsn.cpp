/*
 * Turns the text of a DSN into its checked parts and builds from them the envelope URL, the auth
 * header and a DSN without the secret. parse_dsn works from the outside in: scheme, then authority
 * (keys, host, port), then path and project id, and stops at the first problem with an error text.
 * The builders insert the parts unescaped, so they rely on the character checks made during
 * parsing.
 */
#include "corvane-reporting/dsn.hpp"

#include <charconv>

#include <fmt/format.h>

#include "corvane-core/app/app_config.hpp"

namespace corvane::reporting {
namespace {

// The callers pass fixed texts that do not quote the input, so an error can be printed without
// showing a key.
quenza::Err<std::string> fail(std::string_view why) { return quenza::make_err(std::string(why)); }

bool is_alnum(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// RFC 3986 unreserved characters: all a key may hold, so that it can go into
// the auth header as it is.
bool is_unreserved(std::string_view s) noexcept {
    for (char c : s) {
        if (!is_alnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
    }
    return true;
}

// Like the key check, but with no '~'. A ':' or '@' left in the host is refused here too.
bool is_host_name(std::string_view s) noexcept {
    for (char c : s) {
        if (!is_alnum(c) && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

// Checks the brackets and the characters between them; how the groups are arranged is not
// examined. The shortest text accepted has two characters inside, such as "[::]".
bool is_ipv6_literal(std::string_view s) noexcept {
    if (s.size() < 4 || s.front() != '[' || s.back() != ']') return false;
    for (char c : s.substr(1, s.size() - 2)) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':' && c != '.') return false;
    }
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

quenza::Result<Dsn, std::string> parse_dsn(std::string_view text) {
    if (text.empty()) return fail("it is empty");
    // Line breaks must not reach the URL or the header. The cast matters where char is signed:
    // bytes from 0x80 up would be negative there and count as control characters.
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return fail("it contains white space or control characters");
    }

    Dsn dsn;
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return fail("it has no scheme");
    dsn.scheme = lower(text.substr(0, scheme_end));
    if (dsn.scheme != "http" && dsn.scheme != "https") return fail("the scheme must be http or https");

    std::string_view rest = text.substr(scheme_end + 3);
    if (rest.find_first_of("?#") != std::string_view::npos) return fail("it has a query or a fragment");
    const auto path_start = rest.find('/');
    // Without a slash path_start is npos, and substr then takes the whole rest as the authority.
    const std::string_view authority = rest.substr(0, path_start);
    std::string_view path = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);

    // The last '@' separates keys from host. An earlier one stays in the user part, where the key
    // checks refuse it.
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return fail("it has no public key");
    const std::string_view user = authority.substr(0, at);
    std::string_view host_port = authority.substr(at + 1);

    const auto colon = user.find(':');
    const std::string_view key = user.substr(0, colon);
    if (key.empty()) return fail("it has no public key");
    if (!is_unreserved(key)) return fail("the public key has characters a key cannot have");
    if (colon != std::string_view::npos) {
        const std::string_view secret = user.substr(colon + 1);
        if (!is_unreserved(secret)) return fail("the secret key has characters a key cannot have");
        // A colon with nothing after it, as in "key:", counts as having no secret.
        if (!secret.empty()) dsn.secret = std::string(secret);
    }
    dsn.public_key = std::string(key);

    std::string_view host;
    std::string_view port_text;
    bool has_port = false;
    // An IPv6 address contains colons itself, so the port can only be looked for after the closing
    // bracket. The brackets stay part of the host, ready for use in a URL.
    if (!host_port.empty() && host_port.front() == '[') {
        const auto close = host_port.find(']');
        if (close == std::string_view::npos) return fail("the host is not a valid IPv6 address");
        host = host_port.substr(0, close + 1);
        const std::string_view after = host_port.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail("the host is not a valid IPv6 address");
            has_port = true;
            port_text = after.substr(1);
        }
        if (!is_ipv6_literal(host)) return fail("the host is not a valid IPv6 address");
    } else {
        // The first colon ends the host. An IPv6 address without brackets, such as "::1",
        // therefore has an empty host and is refused.
        const auto port_colon = host_port.find(':');
        host = host_port.substr(0, port_colon);
        if (port_colon != std::string_view::npos) {
            has_port = true;
            port_text = host_port.substr(port_colon + 1);
        }
        if (host.empty()) return fail("it has no host");
        if (!is_host_name(host)) return fail("the host has characters a host name cannot have");
    }
    dsn.host = std::string(host);

    if (has_port) {
        if (port_text.empty()) return fail("the port is empty");
        // Parsed into a type wider than the port, so that 65536 is read in full and refused by the
        // range check instead of wrapping to 0.
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (ec == std::errc::result_out_of_range) return fail("the port is out of range");
        if (ec != std::errc() || end != port_text.data() + port_text.size()) return fail("the port is not a number");
        if (value == 0 || value > 65535) return fail("the port is out of range");
        dsn.port = static_cast<std::uint16_t>(value);
    }

    // One trailing slash is allowed: "/base/42/" gives the project "42" and the prefix "/base".
    // With two, the project would be empty and the text is refused.
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto last_slash = path.rfind('/');
    const std::string_view project =
        last_slash == std::string_view::npos ? std::string_view() : path.substr(last_slash + 1);
    if (project.empty()) return fail("it has no project id");
    if (!is_unreserved(project) || project.find('~') != std::string_view::npos)
        return fail("the project id has characters an id cannot have");
    // A project was found, so last_slash is a real position. For "/42" the prefix is empty; for
    // "//42" it is "/", which the check below refuses.
    const std::string_view prefix = path.substr(0, last_slash);
    if (prefix.find("//") != std::string_view::npos || (!prefix.empty() && prefix.back() == '/'))
        return fail("the path has an empty segment");
    dsn.project_id = std::string(project);
    dsn.path = std::string(prefix);
    return dsn;
}

namespace {

std::string origin(const Dsn& dsn) {
    std::string out = fmt::format("{}://{}", dsn.scheme, dsn.host);
    if (dsn.port) fmt::format_to(std::back_inserter(out), ":{}", *dsn.port);
    return out;
}

}  // namespace

// The prefix is either empty or starts with a slash and does not end in one, so the pieces join
// without doubled slashes: "/base" and "42" give "/base/api/42/envelope/".
std::string envelope_url(const Dsn& dsn) {
    return fmt::format("{}{}/api/{}/envelope/", origin(dsn), dsn.path, dsn.project_id);
}

std::string auth_header(const Dsn& dsn) {
    std::string out = fmt::format("Sentry sentry_version=7, sentry_client={}/{}, sentry_key={}", config::kPackageName,
                                  config::kVersion, dsn.public_key);
    if (dsn.secret) fmt::format_to(std::back_inserter(out), ", sentry_secret={}", *dsn.secret);
    return out;
}

// Leaves out the secret key, which makes this the form to put inside envelopes.
std::string public_dsn(const Dsn& dsn) {
    return fmt::format("{}://{}@{}{}{}/{}", dsn.scheme, dsn.public_key, dsn.host,
                       dsn.port ? fmt::format(":{}", *dsn.port) : std::string(), dsn.path, dsn.project_id);
}

}  // namespace corvane::reporting
