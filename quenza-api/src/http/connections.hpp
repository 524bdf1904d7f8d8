#pragma once
// The server's open connections: how long each may wait for its client, how many
// may be open at once, and closing the idle ones when the server stops.
//
// Sessions run on strands of their own; the table is shared by all of them and by
// the thread that stops the server.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace quenza::api {

//! Limits on what a client may make a connection wait for (nginx's defaults).
struct ConnectionLimits {
    //! A request head must arrive whole within this.
    std::chrono::milliseconds header_timeout{std::chrono::seconds(60)};
    //! Longest pause between two pieces of a request body.
    std::chrono::milliseconds body_timeout{std::chrono::seconds(60)};
    //! Longest wait for the next request on a kept-alive connection.
    std::chrono::milliseconds keepalive_timeout{std::chrono::seconds(75)};
    //! Longest a write may wait for the client to take its bytes (a stalled stream reader).
    std::chrono::milliseconds send_timeout{std::chrono::seconds(60)};
    //! Connections open at once; past it a new connection is closed at once.
    std::size_t max_connections = 1024;
};

//! Made with std::make_shared: every slot shares the table's ownership, since a
//! session may end after whoever made the table (when the runtime winds down).
class Connections : public std::enable_shared_from_this<Connections> {
public:
    explicit Connections(ConnectionLimits limits) : limits_(limits) {}

    const ConnectionLimits& limits() const noexcept { return limits_; }

    //! One open connection, counted while it lives. Only the session's strand
    //! touches the stream; stop() reaches it through that strand.
    class Slot {
    public:
        explicit Slot(std::shared_ptr<Connections> owner);
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        //! The session's stream, from the session's strand.
        void attach(boost::beast::tcp_stream& stream);

        //! While true, the session only waits for a request head: stopping the
        //! server closes it at once.
        void waiting_for_request(bool waiting) noexcept;
        bool server_stopping() const noexcept { return owner_->stopping(); }
        const ConnectionLimits& limits() const noexcept { return owner_->limits(); }

    private:
        friend class Connections;
        struct Shared;
        std::shared_ptr<Connections> owner_;
        std::shared_ptr<Shared> shared_;
        std::list<std::weak_ptr<Shared>>::iterator entry_;
    };

    //! A slot for a new connection, or nothing when max_connections are open.
    std::unique_ptr<Slot> open();
    std::size_t open_count() const noexcept { return open_.load(std::memory_order_relaxed); }

    //! The server stops: connections that wait for a request are closed now, the
    //! others after the answer they are working on.
    void stop();
    bool stopping() const noexcept { return stopping_.load(std::memory_order_seq_cst); }

private:
    const ConnectionLimits limits_;
    std::atomic<std::size_t> open_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::list<std::weak_ptr<Slot::Shared>> slots_;
};

}  // namespace quenza::api
