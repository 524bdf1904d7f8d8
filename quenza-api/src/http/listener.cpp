/*
 * Runs the accept loop as one coroutine that outlives the failure of single connections. Each
 * accepted socket gets its own strand, takes a slot from the connection table and is moved into a
 * session that is spawned apart, so the loop goes straight back to accepting. Errors are sorted
 * into those that end the loop, those that are skipped, and those that make it pause. Closing the
 * acceptor is what ends it.
 */
#include "http/listener.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/session.hpp"
#include "quenza-model/log.hpp"
#include "state/spawn_logged.hpp"

namespace quenza::api {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "quenza_api";

// These errors come from a client that went away before it was accepted, so the listener itself is
// still fit for use.
bool concerns_one_connection(const boost::system::error_code& ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
           ec == asio::error::connection_refused;
}

// The first code is the limit of this process (EMFILE), the second that of the whole system
// (ENFILE).
bool out_of_descriptors(const boost::system::error_code& ec) {
    return ec == asio::error::no_descriptors ||
           ec == boost::system::error_code(ENFILE, boost::system::system_category());
}

// One descriptor held back for the moment the process has none left: giving it up
// lets accept take the newest connection, only to close it at once.
class SpareDescriptor {
public:
    SpareDescriptor() { take(); }
    ~SpareDescriptor() { give_up(); }
    SpareDescriptor(const SpareDescriptor&) = delete;
    SpareDescriptor& operator=(const SpareDescriptor&) = delete;

    //! Closes the newest pending connection of `listener`; true when there was one.
    bool refuse_newest(int listener) {
        // The order matters: the spare must be closed before accept4 can get a descriptor, and the
        // accepted one closed before take() so that the spare can be opened again.
        give_up();
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) ::close(fd);
        take();
        return fd >= 0;
    }

private:
    // If the open fails, fd_ is -1 and give_up() does nothing; the next refusal tries again.
    void take() { fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
    void give_up() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

}  // namespace

asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<const Service> service,
                                  asio::any_io_executor blocking, std::shared_ptr<Connections> connections) {
    // With as_tuple, errors come back as values, so the loop can sort them instead of catching
    // exceptions.
    const auto token = asio::as_tuple(asio::use_awaitable);
    auto io = acceptor->get_executor();
    SpareDescriptor spare;
    boost::system::error_code ignored;
    // refuse_newest() calls accept4 directly on this descriptor; in blocking mode it would hold
    // the thread whenever the queue was empty.
    acceptor->native_non_blocking(true, ignored);
    auto last_refusal_log = std::chrono::steady_clock::time_point{};
    for (;;) {
        bool pause = false;
        try {
            // Each connection runs on a strand of its own: its stream's timer and
            // receiver may complete on different threads.
            tcp::socket socket(asio::make_strand(io));
            auto [ec] = co_await acceptor->async_accept(socket, token);
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
            if (ec && out_of_descriptors(ec)) {
                spare.refuse_newest(acceptor->native_handle());
                const auto now = std::chrono::steady_clock::now();
                // Clients may keep arriving while descriptors are short, so the warning is held to
                // one per second.
                if (now - last_refusal_log >= std::chrono::seconds(1)) {
                    last_refusal_log = now;
                    log::warn(kTarget, "Out of file descriptors ({}): new connections are closed at once",
                              ec.message());
                }
                continue;
            }
            if (ec) {
                if (concerns_one_connection(ec)) continue;
                log::error(kTarget, "accept error: {}", ec.message());
                pause = true;
            } else if (auto slot = connections->open(); !slot) {
                socket.close(ignored);  // at the connection limit
            } else {
                socket.set_option(tcp::no_delay(true), ignored);
                // Taken before the socket is moved into the session below, since a moved-from
                // socket should not be asked for it.
                auto executor = socket.get_executor();
                // Shared by the session and describe, so a failure is described with the text as
                // it stands then, not as it was at the spawn.
                auto serving = std::make_shared<std::string>();
                auto describe = [serving] {
                    return serving->empty() ? std::string("Connection (before its first request)")
                                            : "Connection serving " + *serving;
                };
                // The slot moves into the session, so the connection stays counted until the
                // session lets go of it.
                auto session = run_session(boost::beast::tcp_stream(std::move(socket)), service, blocking,
                                           std::move(slot), serving);
                spawn_logged(executor, std::move(session), kTarget, std::move(describe));
            }
        } catch (const std::exception& e) {
            // Accepting goes on: a server that stops accepting serves nobody.
            log::error(kTarget, "Accepting a connection failed: {}", e.what());
            // The wait is done after the handler because co_await is not allowed inside a catch
            // block.
            pause = true;
        }
        if (pause) {
            asio::steady_timer timer(io, std::chrono::seconds(1));
            co_await timer.async_wait(token);
        }
    }
}

}  // namespace quenza::api
