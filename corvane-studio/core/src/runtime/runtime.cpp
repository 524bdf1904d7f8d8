#include "corvane-core/runtime/runtime.hpp"

#include <future>
#include <memory>

namespace corvane {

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
