#pragma once
// The server's listener and sessions on a loopback port, served by two threads,
// and a blocking client socket to talk to it byte by byte.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "harness.hpp"
#include "http/connections.hpp"
#include "http/listener.hpp"
#include "state/spawn_logged.hpp"

namespace quenza::api::testing {

struct LiveServer {
    boost::asio::io_context io;
    boost::asio::thread_pool blocking{2};
    std::shared_ptr<engine::JobExecutor> executor;
    std::shared_ptr<ApiState> state;
    std::shared_ptr<Connections> connections;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor;
    std::uint16_t port = 0;
    std::vector<std::thread> threads;

    explicit LiveServer(ConnectionLimits limits, std::vector<Route> routes = api_routes(),
                        ApiSettings settings = quick_settings())
        : executor(std::make_shared<engine::JobExecutor>(io.get_executor())),
          state(std::make_shared<ApiState>(io.get_executor(), executor, settings)),
          connections(std::make_shared<Connections>(limits)) {
        using boost::asio::ip::tcp;
        acceptor = std::make_shared<tcp::acceptor>(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        port = acceptor->local_endpoint().port();
        auto service = std::make_shared<const Service>(state, ServiceOptions{}, std::move(routes));
        auto strand = boost::asio::make_strand(io);
        spawn_logged(strand, accept_loop(acceptor, service, blocking.get_executor(), connections), "quenza_api",
                     [] { return std::string("Accepting connections"); });
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    //! Waits (a while) for the clients' connections and the runs to end first: a
    //! session or a run cut off by the stop would leave its frame and channel behind.
    ~LiveServer() {
        for (int i = 0; i < 2000 && (connections->open_count() > 0 || executor->running_runs() > 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        io.stop();
        for (std::thread& t : threads) t.join();
    }
};

//! A blocking client connection; reads give up after `read_limit`.
class Client {
public:
    explicit Client(std::uint16_t port, std::chrono::seconds read_limit = std::chrono::seconds(20)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{static_cast<time_t>(read_limit.count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const noexcept { return connected_; }
    void send(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    //! What arrives until the server closes the connection; nothing when the read
    //! limit passes with the connection still open.
    std::optional<std::string> read_until_closed() {
        std::string all;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n == 0) return all;
            if (n < 0) {
                if (errno == ECONNRESET) return all;
                return std::nullopt;  // still open at the limit
            }
            all.append(buf, static_cast<std::size_t>(n));
        }
    }
    //! Reads until `text` has arrived; false when the connection ends or the limit passes first.
    bool read_until(std::string_view text, std::string& into) {
        char buf[4096];
        while (into.find(text) == std::string::npos) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            into.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

inline constexpr std::string_view kHealthRequest = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

}  // namespace quenza::api::testing
