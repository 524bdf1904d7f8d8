/*
 * Carries out the server's stop as a chain of handlers on one strand. arm waits for a signal,
 * begin tells the acceptor, executor and connections to stop, and poll rereads the two counts
 * every 10 ms until both are zero or the deadline has passed. The handlers capture a plain `this`,
 * so the object must outlive the running of the io_context.
 */
#include "main/graceful_stop.hpp"

#include <signal.h>

#include <boost/asio/post.hpp>

#include "quenza-model/log.hpp"

namespace quenza::api {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "quenza_api";
constexpr std::chrono::milliseconds kPollInterval{10};

std::string_view signal_name(int signal) {
    switch (signal) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        default: return "signal";
    }
}

}  // namespace

// signals_ and timer_ are built on strand_, so strand_ must stay declared before them.
GracefulStop::GracefulStop(asio::io_context& io, Strand accept_strand,
                           std::shared_ptr<asio::ip::tcp::acceptor> acceptor, std::shared_ptr<Connections> connections,
                           std::shared_ptr<engine::JobExecutor> executor, std::chrono::milliseconds deadline)
    : io_(io),
      strand_(asio::make_strand(io)),
      accept_strand_(std::move(accept_strand)),
      acceptor_(std::move(acceptor)),
      connections_(std::move(connections)),
      executor_(std::move(executor)),
      deadline_(deadline),
      signals_(strand_, SIGINT, SIGTERM),
      timer_(strand_) {}

void GracefulStop::arm() {
    signals_.async_wait([this](const boost::system::error_code& ec, int signal) {
        if (!ec) begin(signal);
    });
}

void GracefulStop::begin(int signal) {
    log::info(kTarget, "{} received: stopping (a second signal ends the process at once)", signal_name(signal));
    // A wait serves one signal only, hence a new one. Restoring the default action and raising the
    // signal again makes the process end by that signal.
    signals_.async_wait([](const boost::system::error_code& ec, int again) {
        if (ec) return;
        ::signal(again, SIG_DFL);
        ::raise(again);
    });
    // An acceptor must not be used from two threads at once, so it is closed on the accept loop's
    // strand.
    asio::post(accept_strand_, [acceptor = acceptor_] {
        boost::system::error_code ignored;
        acceptor->close(ignored);
    });
    executor_->stop();
    connections_->stop();
    started_ = std::chrono::steady_clock::now();
    poll();
}

void GracefulStop::poll() {
    const std::size_t runs = executor_->running_runs();
    const std::size_t open = connections_->open_count();
    if (runs == 0 && open == 0) {
        log::info(kTarget, "Stopped");
        io_.stop();
        return;
    }
    // Tested after the counts, so work that is done by the last poll still counts as a clean stop.
    if (std::chrono::steady_clock::now() - started_ >= deadline_) {
        log::warn(kTarget, "Stopping without waiting longer for {} runs and {} connections", runs, open);
        forced_ = true;
        io_.stop();
        return;
    }
    timer_.expires_after(kPollInterval);
    timer_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) poll();
    });
}

}  // namespace quenza::api
