#pragma once
// Plain sockets on a loopback address, for the tests' own HTTP servers.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::testing {

//! A socket listening on `address` (a port the system picks, written to
//! `port`) with room for `backlog` waiting connections. `flags` are added to
//! the socket's type (SOCK_NONBLOCK, SOCK_CLOEXEC). Throws if it cannot listen.
int listen_on_loopback(const char* address, int backlog, std::uint16_t& port, int flags = 0);

//! Reads from a connection until the request's head has come (or the client
//! stops sending): the head and whatever came with it.
std::string read_request_head(int fd);

//! Sends all of `text`, never raising SIGPIPE; a client gone is no error.
void send_all(int fd, std::string_view text);

}  // namespace corvane::testing
