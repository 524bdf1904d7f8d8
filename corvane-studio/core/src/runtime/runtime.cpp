#include "corvane-core/runtime/runtime.hpp"

#include <future>
#include <memory>

namespace corvane {

namespace detail {

bool RuntimeLiveness::hold(std::unique_ptr<PendingCompletion> pending) {
    std::lock_guard lock(mutex_);
    if (!alive_) return false;
    auto* key = pending.get();
    pending_.emplace(key, std::move(pending));
    return true;
}

std::vector<std::unique_ptr<PendingCompletion>> RuntimeLiveness::end() {
    std::lock_guard lock(mutex_);
    alive_ = false;
    std::vector<std::unique_ptr<PendingCompletion>> dropped;
    dropped.reserve(pending_.size());
    for (auto& [key, pending] : pending_) dropped.push_back(std::move(pending));
    pending_.clear();
    return dropped;
}

}  // namespace detail

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : io_(static_cast<int>(worker_threads)), work_(io_.get_executor()), blocking_(blocking_threads) {
    workers_.reserve(worker_threads);
    for (unsigned i = 0; i < worker_threads; ++i) workers_.emplace_back([this] { io_.run(); });
}

void Runtime::shutdown() {
    // A second caller (the destructor after shutdown_within) waits for the first.
    std::lock_guard lock(shutdown_mutex_);
    if (stopped_) return;
    stopped_ = true;
    work_.reset();
    io_.stop();
    for (auto& t : workers_) t.join();
    // Calls on pools of the callers' may end after the runtime: what waits
    // for them goes now, while the executor it would resume on is still here.
    liveness_->end();
    blocking_.join();
}

bool Runtime::shutdown_within(std::chrono::milliseconds bound) {
    auto stopped = std::make_shared<std::promise<void>>();
    auto done = stopped->get_future();
    std::thread([this, stopped] {
        shutdown();
        stopped->set_value();
    }).detach();
    return done.wait_for(bound) == std::future_status::ready;
}

Task<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(d);
    co_await timer.async_wait(asio::use_awaitable);
}

Task<bool> with_timeout(Runtime& rt, Task<void> task, std::chrono::milliseconds limit) {
    auto wrapped = [](Task<void> t) -> Task<bool> {
        co_await std::move(t);
        co_return true;
    };
    const auto done = co_await with_timeout(rt, wrapped(std::move(task)), limit);
    co_return done.has_value();
}

}  // namespace corvane
