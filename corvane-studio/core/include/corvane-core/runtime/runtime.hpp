#pragma once
// The shell's asynchronous runtime: a few worker threads that run tasks
// (coroutines), and a separate pool for blocking work (process tools, HTTP
// probes, file system) so that a task waiting on it holds no worker.

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace corvane {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

namespace detail {

//! A task's completion that waits for the end of its blocking call.
struct PendingCompletion {
    virtual ~PendingCompletion() = default;
};

//! What a runtime shares with the blocking calls of its tasks, which may end
//! after it has gone (a call on a pool of the caller's is never waited for):
//! whether it still runs, and the completions still waiting for a call.
class RuntimeLiveness {
public:
    //! Keeps `pending` until its call ends; false when the runtime has ended
    //! already (`pending` is destroyed here then).
    bool hold(std::unique_ptr<PendingCompletion> pending);

    //! At the end of a call: takes its completion back and hands it to
    //! `deliver` under the lock, so that the runtime's end waits for a
    //! delivery under way. Nothing once the runtime has ended: it dropped the
    //! completion then.
    template <class F>
    void deliver(PendingCompletion* pending, F&& deliver) {
        std::lock_guard lock(mutex_);
        auto node = pending_.extract(pending);
        if (!node.empty()) std::forward<F>(deliver)(*node.mapped());
    }

    //! The runtime's end: no delivery from now on. Gives the completions still
    //! waiting, for the runtime to destroy while their executor is still there
    //! (destroying a task's completion posts the task's unwinding to it).
    std::vector<std::unique_ptr<PendingCompletion>> end();

private:
    std::mutex mutex_;
    bool alive_ = true;                                                                   // under mutex_
    std::unordered_map<PendingCompletion*, std::unique_ptr<PendingCompletion>> pending_;  // under mutex_
};

}  // namespace detail

class Runtime {
public:
    explicit Runtime(unsigned worker_threads = 2, unsigned blocking_threads = 8);
    //! Stops the workers and joins every thread; blocking work still running is waited for.
    ~Runtime() { shutdown(); }
    //! As the destructor, ahead of it: for owners whose tasks reach objects
    //! that go before the runtime. Idempotent.
    void shutdown();
    //! As shutdown, waiting at most `bound`: true when every thread has
    //! ended; false when blocking work still runs, and the stop goes on in the
    //! background (the destructor then waits for it: a caller that cannot
    //! wait leaves the process without returning).
    bool shutdown_within(std::chrono::milliseconds bound);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::thread_pool& blocking_pool() { return blocking_; }
    //! For spawn_blocking: ended by shutdown, after which no result of a
    //! blocking call reaches the runtime's executor.
    const std::shared_ptr<detail::RuntimeLiveness>& liveness() const { return liveness_; }

    //! Starts a task on the workers without waiting for it.
    void spawn(Task<void> task) { asio::co_spawn(io_, std::move(task), asio::detached); }

    //! Runs a task on the workers and blocks the calling thread (never a
    //! worker) until it ends; its exception, if any, is rethrown.
    template <class T>
    T block_on(Task<T> task) {
        return asio::co_spawn(io_, std::move(task), asio::use_future).get();
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
    std::shared_ptr<detail::RuntimeLiveness> liveness_ = std::make_shared<detail::RuntimeLiveness>();
    std::mutex shutdown_mutex_;
    bool stopped_ = false;  // under shutdown_mutex_
};

namespace detail {

template <class R>
struct BlockingResult {
    std::optional<R> value;
};
template <>
struct BlockingResult<void> {};

// The call travels behind a pointer, so no closure is copied inside a
// coroutine frame. The task's frame and the pool's job share it: the job may
// outlive the frame (see run_blocking).
template <class R>
struct BlockingCall {
    virtual ~BlockingCall() = default;
    virtual R run() = 0;
};
template <class R, class F>
struct BlockingCallOf final : BlockingCall<R> {
    explicit BlockingCallOf(F&& fn) : f(std::move(fn)) {}
    R run() override { return f(); }
    F f;
};

// A task's completion and the executor it resumes on, kept by the runtime
// while the call runs.
template <class Handler>
struct WaitingCompletion final : PendingCompletion {
    WaitingCompletion(Handler h, asio::any_io_executor e) : handler(std::move(h)), ex(std::move(e)) {}
    Handler handler;
    asio::any_io_executor ex;
};

// Gives the runtime `handler` (a task's completion, resumed on `ex`) to keep
// until it is delivered. Returns a callable that delivers it, once, from any
// thread: called with the handler's arguments, it posts the handler with them
// to `ex`, or does nothing when the runtime has ended meanwhile (and dropped
// the handler with the task). Nothing when the runtime had already ended.
template <class Handler>
auto held(const std::shared_ptr<RuntimeLiveness>& liveness, Handler handler, asio::any_io_executor ex) {
    using Waiting = WaitingCompletion<Handler>;
    auto waiting = std::make_unique<Waiting>(std::move(handler), std::move(ex));
    auto* key = waiting.get();
    auto deliver = [liveness, key](auto... args) {
        liveness->deliver(key, [&](PendingCompletion& pending) {
            auto& w = static_cast<Waiting&>(pending);
            asio::post(w.ex, [h = std::move(w.handler), ... args = std::move(args)]() mutable {
                std::move(h)(std::move(args)...);
            });
        });
    };
    return liveness->hold(std::move(waiting)) ? std::optional(std::move(deliver)) : std::nullopt;
}

template <class R>
Task<R> run_blocking(std::shared_ptr<RuntimeLiveness> liveness, asio::thread_pool& on,
                     std::shared_ptr<BlockingCall<R>> call) {
    using Result = BlockingResult<R>;
    auto ex = co_await asio::this_coro::executor;
    auto* pool = &on;
    // The blocking call runs on the pool; its result comes back through a
    // completion handler posted to the task's own executor. The runtime keeps
    // that handler meanwhile: a call that ends after the runtime has ended
    // finds it dropped (together with the task, by the runtime's end), and
    // touches nothing of the runtime. The initiation is a named local: see the
    // note on spawn_blocking.
    auto initiation = [liveness, pool, ex, call](auto handler) {
        auto deliver = held(liveness, std::move(handler), ex);
        if (!deliver) return;
        asio::post(*pool, [deliver = std::move(*deliver), call] {
            Result r;
            std::exception_ptr failure;
            try {
                if constexpr (std::is_void_v<R>) call->run();
                else r.value.emplace(call->run());
            } catch (...) {
                failure = std::current_exception();
            }
            deliver(failure, std::move(r));
        });
    };
    Result result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Result)>(
        std::move(initiation), asio::use_awaitable);
    if constexpr (!std::is_void_v<R>) co_return std::move(*result.value);
}

}  // namespace detail

//! Runs `f` on the blocking pool; the awaiting task resumes on its own
//! executor with f's result (or f's exception).
//!
//! Build `f` as a named local before the co_await: GCC 12 mishandles a
//! closure created inside a co_await expression when it holds an object that
//! points into itself (a short std::string, an executor): the copy keeps
//! pointing into the old closure, and freeing through it corrupts the heap.
template <class F>
Task<std::invoke_result_t<F>> spawn_blocking(Runtime& rt, F f) {
    using R = std::invoke_result_t<F>;
    return detail::run_blocking<R>(rt.liveness(), rt.blocking_pool(),
                                   std::make_shared<detail::BlockingCallOf<R, F>>(std::move(f)));
}

//! As spawn_blocking, on a pool of the caller's: for work that may wait a long
//! time and must not take the shared pool's threads while it does. `rt` runs
//! the awaiting task; its end does not wait for the pool, and a result that
//! comes after it is dropped.
template <class F>
Task<std::invoke_result_t<F>> spawn_blocking_on(Runtime& rt, asio::thread_pool& pool, F f) {
    using R = std::invoke_result_t<F>;
    return detail::run_blocking<R>(rt.liveness(), pool, std::make_shared<detail::BlockingCallOf<R, F>>(std::move(f)));
}

//! Suspends the task for `d` without blocking a thread.
Task<void> sleep_for(std::chrono::milliseconds d);

//! Runs `task` on the workers and waits for it at most `limit`. Its result, or
//! none when the limit passed first; the task then goes on in the background
//! and its result is dropped.
template <class T>
Task<std::optional<T>> with_timeout(Runtime& rt, Task<T> task, std::chrono::milliseconds limit);
Task<bool> with_timeout(Runtime& rt, Task<void> task, std::chrono::milliseconds limit);

namespace detail {
// What a timed task and its waiter share: the outcome, and the timer that is
// both the limit and the waiter's sleep. The timer is only touched on its
// strand, so the task's end (which cancels it) and the waiter's going to
// sleep (which sees an outcome already there) cannot miss each other.
template <class T>
struct TimedState {
    explicit TimedState(asio::any_io_executor workers) : strand(asio::make_strand(workers)), timer(strand) {}

    std::mutex mutex;
    bool done = false;  //!< the task has ended
    std::optional<T> result;
    std::exception_ptr failure;

    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
};
}  // namespace detail

template <class T>
Task<std::optional<T>> with_timeout(Runtime& rt, Task<T> task, std::chrono::milliseconds limit) {
    auto state = std::make_shared<detail::TimedState<T>>(rt.executor());
    asio::co_spawn(rt.executor(), std::move(task), [state](std::exception_ptr failure, T value) {
        {
            std::lock_guard lock(state->mutex);
            state->done = true;
            state->failure = failure;
            if (!failure) state->result.emplace(std::move(value));
        }
        asio::post(state->strand, [state] { state->timer.cancel(); });
    });
    // The waiter's handler goes to the timer (or, when the task has ended
    // already, straight back), always from the strand; the runtime's end
    // destroys it with the timer's pending wait.
    auto sleep = [state, limit](auto handler) {
        asio::post(state->strand, [state, limit, handler = std::move(handler)]() mutable {
            bool ended;
            {
                std::lock_guard lock(state->mutex);
                ended = state->done;
            }
            if (!ended) {
                state->timer.expires_after(limit);
                state->timer.async_wait(std::move(handler));
                return;
            }
            auto ex = asio::get_associated_executor(handler, state->strand);
            asio::post(ex,
                       [handler = std::move(handler)]() mutable { std::move(handler)(boost::system::error_code{}); });
        });
    };
    boost::system::error_code ignored;  // woken by the limit or by the task's end: both are fine
    auto token = asio::redirect_error(asio::use_awaitable, ignored);
    co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(std::move(sleep), token);
    std::lock_guard lock(state->mutex);
    if (!state->done) co_return std::nullopt;
    if (state->failure) std::rethrow_exception(state->failure);
    co_return std::move(state->result);
}

}  // namespace corvane
