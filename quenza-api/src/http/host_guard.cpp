/*
 * Checks whether a Host value names the local machine, and builds the refusal for one that does
 * not. The value is split into name and port, with bracketed IPv6 handled apart because its
 * address contains colons itself. No name is looked up: apart from the localhost spellings, the
 * name must parse as a numeric address.
 */
#include "http/host_guard.hpp"
#include "quenza-model/ascii.hpp"

#include <algorithm>
#include <string>

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

namespace quenza::api {
namespace {

// An empty port passes, so "localhost:" is accepted like "localhost".
bool valid_port(std::string_view p) noexcept {
    return p.size() <= 5 && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_loopback_host(std::string_view host) noexcept {
    std::string_view name;
    std::string_view port;
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        // "[::1]:8080" has its bracket at index 4, giving the name "::1" and the port "8080".
        name = host.substr(1, close - 1);
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
        }
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address_v6(std::string(name), ec);
        return !ec && valid_port(port) &&
               (address.is_loopback() ||
                (address.is_v4_mapped() &&
                 boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address).is_loopback()));
    }
    // An IPv6 address without brackets is refused: "::1" splits into the name ":" and the port
    // "1", and ":" is no IPv4 address.
    const std::size_t colon = host.rfind(':');
    name = host.substr(0, colon);
    if (colon != std::string_view::npos) port = host.substr(colon + 1);
    if (!valid_port(port)) return false;
    if (quenza::ascii::iequals(name, "localhost") || quenza::ascii::iequals(name, "localhost.")) return true;
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address_v4(std::string(name), ec);
    return !ec && address.is_loopback();
}

Response host_refused(std::string_view host) {
    return Response::text(
        403, fmt::format("Forbidden: this server only answers requests addressed to localhost, 127.0.0.1 or [::1] "
                         "(Host was `{}`)",
                         host));
}

}  // namespace quenza::api
