#pragma once
// A bounded multi-producer, multi-consumer queue between threads.
//
// A send waits while `capacity` items are queued. The channel closes when the
// last sender is gone (or on close()): receivers still get every queued item,
// in queue order, and only then learn that it is closed. Each item goes to
// exactly one receiver. When every receiver is gone, sends fail at once.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quenza::engine {

template <class T>
class BoundedSender;
template <class T>
class BoundedReceiver;

namespace detail {
template <class T>
struct BoundedState {
    explicit BoundedState(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1)) {}

    std::mutex mutex;
    std::condition_variable not_full;
    std::condition_variable not_empty;
    std::deque<T> items;
    std::size_t capacity;
    std::size_t senders = 0;
    std::size_t receivers = 0;
    bool closed = false;  //!< no more sends: set by close() or when the last sender goes
};
}  // namespace detail

//! Creates a channel with room for `capacity` items (at least 1).
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_channel(std::size_t capacity);

template <class T>
class BoundedSender {
public:
    BoundedSender(const BoundedSender& other) : state_(other.state_) { attach(); }
    BoundedSender(BoundedSender&& other) noexcept : state_(std::move(other.state_)) {}
    BoundedSender& operator=(BoundedSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~BoundedSender() { release(); }

    //! Queues the item, waiting while the channel is full. False when the
    //! channel is closed or has no receiver left; the item is then dropped.
    bool send(T item) {
        std::unique_lock lock(state_->mutex);
        state_->not_full.wait(
            lock, [&] { return state_->closed || state_->receivers == 0 || state_->items.size() < state_->capacity; });
        if (state_->closed || state_->receivers == 0) return false;
        state_->items.push_back(std::move(item));
        lock.unlock();
        state_->not_empty.notify_one();
        return true;
    }

    //! Closes the channel for every sender; queued items stay receivable.
    void close() {
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
        }
        state_->not_empty.notify_all();
        state_->not_full.notify_all();
    }

    std::size_t queued() const {
        std::lock_guard lock(state_->mutex);
        return state_->items.size();
    }

private:
    friend std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_channel<T>(std::size_t);
    explicit BoundedSender(std::shared_ptr<detail::BoundedState<T>> s) : state_(std::move(s)) { attach(); }

    void attach() {
        if (!state_) return;  // a copy of a moved-from handle
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void release() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
            if (last) state_->closed = true;
        }
        if (last) state_->not_empty.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::BoundedState<T>> state_;
};

template <class T>
class BoundedReceiver {
public:
    BoundedReceiver(const BoundedReceiver& other) : state_(other.state_) { attach(); }
    BoundedReceiver(BoundedReceiver&& other) noexcept : state_(std::move(other.state_)) {}
    BoundedReceiver& operator=(BoundedReceiver other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~BoundedReceiver() { release(); }

    //! The oldest queued item, waiting while none is queued; nothing once the
    //! channel is closed and drained.
    std::optional<T> recv() {
        std::unique_lock lock(state_->mutex);
        state_->not_empty.wait(lock, [&] { return state_->closed || !state_->items.empty(); });
        if (state_->items.empty()) return std::nullopt;
        T item = std::move(state_->items.front());
        state_->items.pop_front();
        lock.unlock();
        state_->not_full.notify_one();
        return item;
    }

private:
    friend std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_channel<T>(std::size_t);
    explicit BoundedReceiver(std::shared_ptr<detail::BoundedState<T>> s) : state_(std::move(s)) { attach(); }

    void attach() {
        if (!state_) return;  // a copy of a moved-from handle
        std::lock_guard lock(state_->mutex);
        ++state_->receivers;
    }
    void release() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->receivers == 0;
        }
        // A sender waiting for room must learn that nobody will make any.
        if (last) state_->not_full.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::BoundedState<T>> state_;
};

template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::BoundedState<T>>(capacity);
    return {BoundedSender<T>(state), BoundedReceiver<T>(state)};
}

}  // namespace quenza::engine
