#pragma once
// The server's clean stop on SIGTERM or SIGINT (the desktop shell's graceful stop
// sends SIGTERM): accepting ends, running runs are cancelled and end with the
// batches their writers hold, every progress stream gets its run's final event,
// and the runtime stops once no run and no connection is left, or at the deadline.
// A second signal ends the process at once.
//
// Its handlers run on a strand of the runtime.

#include <chrono>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "http/connections.hpp"
#include "quenza-engine/job_executor.hpp"

namespace quenza::api {

class GracefulStop {
public:
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

    //! `accept_strand` is the strand that the accept loop runs on.
    GracefulStop(boost::asio::io_context& io, Strand accept_strand,
                 std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor, std::shared_ptr<Connections> connections,
                 std::shared_ptr<engine::JobExecutor> executor, std::chrono::milliseconds deadline);

    //! Starts listening for the signals.
    void arm();
    //! True when the runtime was stopped at the deadline with work still going.
    bool forced() const noexcept { return forced_; }

private:
    void begin(int signal);
    void poll();

    boost::asio::io_context& io_;
    Strand strand_;
    Strand accept_strand_;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    std::shared_ptr<Connections> connections_;
    std::shared_ptr<engine::JobExecutor> executor_;
    std::chrono::milliseconds deadline_;
    boost::asio::signal_set signals_;
    boost::asio::steady_timer timer_;
    std::chrono::steady_clock::time_point started_;
    bool forced_ = false;
};

}  // namespace quenza::api
