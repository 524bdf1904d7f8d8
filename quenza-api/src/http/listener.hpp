#pragma once
// Accepts connections and gives each one its own session.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/service.hpp"

namespace quenza::api {

//! Accepts until the acceptor is closed. A failed accept that concerns only
//! one connection is ignored; any other is logged and accepting pauses 1 s.
boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor acceptor,
                                         std::shared_ptr<const Service> service,
                                         boost::asio::any_io_executor blocking);

}  // namespace quenza::api
