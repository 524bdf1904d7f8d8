/*
 * Reads the address of a development server from an environment variable and accepts it only as
 * plain http on one of three loopback hosts. The text is cut by hand into authority, host and
 * port, and each failed check returns the same error text.
 */
#include "corvane-core/app/dev_server.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "corvane-core/process/port_tools.hpp"

namespace corvane::config {

quenza::Result<DevServer, std::string> parse_dev_server(std::string_view value) {
    const std::string_view url = value.empty() ? kDefaultDevServer : value;
    auto refuse = [&] {
        return quenza::make_err(
            fmt::format("{} must be an http URL on localhost, 127.0.0.1 or [::1] (such as {}), not \"{}\"",
                        kDevServerVariable, kDefaultDevServer, url));
    };
    constexpr std::string_view kHttp = "http://";
    if (!url.starts_with(kHttp)) return refuse();
    std::string_view rest = url.substr(kHttp.size());
    const auto authority_end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authority_end);
    if (authority.find('@') != std::string_view::npos) return refuse();

    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return refuse();
        // The brackets stay in the host, as the comparison below expects; only ":port" or nothing
        // may follow them.
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return refuse();
            port = after.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host != "localhost" && host != "127.0.0.1" && host != "[::1]") return refuse();
    if (!port.empty() && (port.starts_with('+') || !process::parse_port(port))) return refuse();

    DevServer server;
    server.url = std::string(url);
    server.origin =
        port.empty() ? fmt::format("http://{}", host) : fmt::format("http://{}:{}", host, *process::parse_port(port));
    return server;
}

std::optional<quenza::Result<DevServer, std::string>> dev_server_from_environment() {
    const char* value = std::getenv(std::string(kDevServerVariable).c_str());
    // Unset gives no result at all; set but empty goes on to the parser, which takes the default
    // address.
    if (value == nullptr) return std::nullopt;
    return parse_dev_server(value);
}

}  // namespace corvane::config
