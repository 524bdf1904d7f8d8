#pragma once
// Accepts connections and gives each one its own session.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/connections.hpp"
#include "http/service.hpp"

namespace quenza::api {

//! Accepts until the acceptor is closed. Past max_connections a new connection
//! is closed at once; when the process runs out of descriptors, a spare one is
//! given up to accept and close the newest connection, so that the queue does
//! not hold clients waiting for nothing. A failed accept that concerns only one
//! connection is ignored; any other is logged and accepting pauses 1 s. A failure
//! of a session is logged with the request it was serving.
boost::asio::awaitable<void> accept_loop(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor,
                                         std::shared_ptr<const Service> service, boost::asio::any_io_executor blocking,
                                         std::shared_ptr<Connections> connections);

}  // namespace quenza::api
