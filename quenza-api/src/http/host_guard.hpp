#pragma once
// Defence against DNS rebinding: a server bound to a loopback address answers
// only requests that name a loopback host, since a web page can point a name
// of its own at 127.0.0.1 but cannot make the browser send a loopback Host.

#include <string_view>

#include "http/message.hpp"

namespace quenza::api {

//! True for "localhost", a 127.x.x.x address or [::1], each with or without a port.
bool is_loopback_host(std::string_view host) noexcept;

//! 403 in plain text for a request whose Host is not a loopback name.
Response host_refused(std::string_view host);

}  // namespace quenza::api
