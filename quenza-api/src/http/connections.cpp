#include "http/connections.hpp"

#include <boost/asio/post.hpp>

namespace quenza::api {

namespace asio = boost::asio;

// What stop() may touch from another thread: the stream, on its own strand only.
struct Connections::Slot::Shared {
    asio::any_io_executor strand;                //!< set once attached, under the owner's mutex
    boost::beast::tcp_stream* stream = nullptr;  //!< used on the strand only
    bool waiting = false;                        //!< used on the strand only
};

Connections::Slot::Slot(std::shared_ptr<Connections> owner)
    : owner_(std::move(owner)), shared_(std::make_shared<Shared>()) {
    std::lock_guard lock(owner_->mutex_);
    entry_ = owner_->slots_.insert(owner_->slots_.end(), shared_);
}

Connections::Slot::~Slot() {
    {
        std::lock_guard lock(owner_->mutex_);
        owner_->slots_.erase(entry_);
    }
    // On the strand: a closure of stop() that runs later finds the stream gone.
    shared_->stream = nullptr;
    owner_->open_.fetch_sub(1, std::memory_order_relaxed);
}

void Connections::Slot::attach(boost::beast::tcp_stream& stream) {
    shared_->stream = &stream;
    std::lock_guard lock(owner_->mutex_);
    shared_->strand = stream.get_executor();
}

void Connections::Slot::waiting_for_request(bool waiting) noexcept { shared_->waiting = waiting; }

std::unique_ptr<Connections::Slot> Connections::open() {
    std::size_t now = open_.load(std::memory_order_relaxed);
    do {
        if (now >= limits_.max_connections) return nullptr;
    } while (!open_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed));
    return std::make_unique<Slot>(shared_from_this());
}

void Connections::stop() {
    stopping_.store(true, std::memory_order_seq_cst);
    std::lock_guard lock(mutex_);
    for (const auto& weak : slots_) {
        auto shared = weak.lock();
        if (!shared || !shared->strand) continue;
        asio::post(shared->strand, [shared] {
            if (shared->stream && shared->waiting) shared->stream->cancel();
        });
    }
}

}  // namespace quenza::api
