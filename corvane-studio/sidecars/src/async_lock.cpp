#include "async_lock.hpp"

#include <memory>

namespace corvane::sidecars::detail {

Task<AsyncLock::Guard> AsyncLock::lock() {
    auto ex = co_await asio::this_coro::executor;
    // A named local, never a closure inside the co_await (see spawn_blocking).
    auto initiation = [this, ex](auto handler) {
        // The handler is move-only; the queue holds copyable callables.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [ex, shared]() { asio::post(ex, [shared]() mutable { std::move (*shared)(); }); };
        std::unique_lock guard(mutex_);
        if (!held_) {
            held_ = true;
            guard.unlock();
            resume();
            return;
        }
        waiters_.push_back(std::move(resume));
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
    co_return Guard(this);
}

void AsyncLock::unlock() {
    std::function<void()> next;
    {
        std::lock_guard guard(mutex_);
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        // The lock passes straight to the next waiter.
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    next();
}

AsyncLock& quenza_start_lock() {
    static AsyncLock lock;
    return lock;
}
AsyncLock& velmora_start_lock() {
    static AsyncLock lock;
    return lock;
}
AsyncLock& opencode_start_lock() {
    static AsyncLock lock;
    return lock;
}

}  // namespace corvane::sidecars::detail
