#pragma once
// One HTTP/1.x connection: reads requests, runs them through the service and
// writes the answers, until either side closes, the client keeps it waiting past
// a limit, or the server stops. A stream answer hands the connection to the SSE
// session until the stream ends.

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/connections.hpp"
#include "http/service.hpp"

namespace quenza::api {

//! `blocking` runs the handlers that block (sink tests, sample generation). The
//! session writes the request it is serving ("GET /health") into `serving`, for
//! the report of a failure that escapes it.
boost::asio::awaitable<void> run_session(boost::beast::tcp_stream stream, std::shared_ptr<const Service> service,
                                         boost::asio::any_io_executor blocking, std::unique_ptr<Connections::Slot> slot,
                                         std::shared_ptr<std::string> serving);

}  // namespace quenza::api
