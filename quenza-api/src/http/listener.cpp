#include "http/listener.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/session.hpp"
#include "quenza-model/log.hpp"

namespace quenza::api {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "quenza_api";

bool concerns_one_connection(const boost::system::error_code& ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
           ec == asio::error::connection_refused;
}

}  // namespace

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<const Service> service,
                                  asio::any_io_executor blocking) {
    const auto token = asio::as_tuple(asio::use_awaitable);
    auto io = acceptor.get_executor();
    for (;;) {
        // Each connection runs on a strand of its own: its stream's timer and
        // receiver may complete on different threads.
        tcp::socket socket(asio::make_strand(io));
        auto [ec] = co_await acceptor.async_accept(socket, token);
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) {
            if (concerns_one_connection(ec)) continue;
            log::error(kTarget, "accept error: {}", ec.message());
            asio::steady_timer pause(io, std::chrono::seconds(1));
            co_await pause.async_wait(token);
            continue;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto executor = socket.get_executor();
        asio::co_spawn(executor, run_session(std::move(socket), service, blocking), asio::detached);
    }
}

}  // namespace quenza::api
