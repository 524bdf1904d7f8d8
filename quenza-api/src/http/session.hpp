#pragma once
// One HTTP/1.x connection: reads requests, runs them through the service and
// writes the answers, until either side closes. A stream answer hands the
// connection to the SSE session until the stream ends.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/service.hpp"

namespace quenza::api {

//! `blocking` runs the handlers that block (sink tests, sample generation).
boost::asio::awaitable<void> run_session(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Service> service,
                                         boost::asio::any_io_executor blocking);

}  // namespace quenza::api
