#pragma once
// Development mode: the window loads the web UI from a development server on
// this machine instead of the embedded files. CORVANE_DEV_SERVER names it: an
// http URL on a loopback host, or empty for http://localhost:1420.

#include <optional>
#include <string>
#include <string_view>

#include "quenza-model/result.hpp"

namespace corvane::config {

inline constexpr std::string_view kDevServerVariable = "CORVANE_DEV_SERVER";
inline constexpr std::string_view kDefaultDevServer = "http://localhost:1420";

struct DevServer {
    std::string url;     //!< what the window loads
    std::string origin;  //!< scheme, host and port: the only origin that gets IPC
};

//! The development server a variable's value names; an error text for a
//! value that is not an http URL on localhost, 127.0.0.1 or [::1].
quenza::Result<DevServer, std::string> parse_dev_server(std::string_view value);

//! From the environment: none when the variable is unset.
std::optional<quenza::Result<DevServer, std::string>> dev_server_from_environment();

}  // namespace corvane::config
