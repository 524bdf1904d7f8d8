#pragma once
// The server's start-up body: command line, log output, shared state, bind,
// listen line, then serving until the process is killed.

#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "quenza-model/result.hpp"

namespace quenza::api {

//! Resolves "host:port" and binds a listening socket on the first address
//! that takes it: a literal socket address as it is, otherwise the host part
//! looked up by name. The error is the text of the last failure.
Result<boost::asio::ip::tcp::acceptor, std::string> bind_listener(boost::asio::io_context& io, const std::string& host,
                                                                  std::uint16_t port);

//! Runs the server on `workers` threads; the process exit status.
int run_server(int argc, const char* const* argv, unsigned workers);

}  // namespace quenza::api
