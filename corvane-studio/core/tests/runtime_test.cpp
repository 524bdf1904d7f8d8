#include "corvane-core/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

namespace corvane {
namespace {

Task<int> answer_after(std::chrono::milliseconds d, int value) {
    co_await sleep_for(d);
    co_return value;
}

TEST(WithTimeout, GivesTheResultOfATaskThatEndsInTime) {
    Runtime rt;
    EXPECT_EQ(rt.block_on(with_timeout(rt, answer_after(std::chrono::milliseconds(10), 7), std::chrono::seconds(10))),
              std::optional<int>(7));
}

TEST(WithTimeout, GivesNothingWhenTheLimitPassesAndLeavesTheTaskRunning) {
    Runtime rt;
    std::atomic<bool> finished{false};
    auto slow = [](std::atomic<bool>& flag) -> Task<void> {
        co_await sleep_for(std::chrono::seconds(1));
        flag = true;
    };
    EXPECT_FALSE(rt.block_on(with_timeout(rt, slow(finished), std::chrono::milliseconds(20))));
    EXPECT_FALSE(finished);
    for (int i = 0; i < 1000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(finished);
}

// A task that ends at once must wake its waiter at once, however the task's
// end and the waiter's sleep interleave on the workers. The limit is far beyond
// the test's own: a waiter that missed the task's end would sleep until it, and
// the test would not end.
TEST(WithTimeout, WakesAtOnceWhenTheTaskEndsFirst) {
    Runtime rt;
    auto nothing = []() -> Task<int> { co_return 1; };
    auto many = [&]() -> Task<void> {
        for (int i = 0; i < 400; ++i) {
            auto bounded = with_timeout(rt, nothing(), std::chrono::hours(24));
            EXPECT_EQ(co_await std::move(bounded), std::optional<int>(1));
        }
    };
    rt.block_on(many());
}

TEST(WithTimeout, PassesOnTheTasksException) {
    Runtime rt;
    auto failing = []() -> Task<int> {
        co_await sleep_for(std::chrono::milliseconds(1));
        throw std::runtime_error("boom");
    };
    EXPECT_THROW(rt.block_on(with_timeout(rt, failing(), std::chrono::seconds(10))), std::runtime_error);
}

// Blocking work that never returns must not hold the stop past its bound.
TEST(RuntimeShutdown, GivesUpOnStuckBlockingWorkAfterItsBound) {
    Runtime rt;
    auto release = std::make_shared<std::promise<void>>();
    auto began = std::make_shared<std::promise<void>>();
    auto stuck = [release, began] {
        began->set_value();
        release->get_future().wait();
    };
    rt.spawn([](Runtime& r, decltype(stuck) f) -> Task<void> { co_await spawn_blocking(r, std::move(f)); }(rt, stuck));
    began->get_future().wait();
    // The work is released only after the stop has answered: a stop that waited
    // for it would never return.
    EXPECT_FALSE(rt.shutdown_within(std::chrono::milliseconds(200)));
    release->set_value();  // the stop then finishes, and the destructor waits for it
}

// Work on a pool of the caller's is never waited for by the runtime's end (a
// Secret Service call may never return). When it ends after the runtime has
// gone, its result reaches nothing of the runtime, and the task that waited
// for it went with the runtime.
TEST(RuntimeShutdown, WorkOnAPoolOfTheCallersThatEndsAfterTheRuntimeIsDropped) {
    asio::thread_pool own(1);
    auto release = std::make_shared<std::promise<void>>();
    auto began = std::make_shared<std::promise<void>>();
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> held_by_task = held;
    std::atomic<bool> resumed{false};
    auto stuck = [release, began] {
        began->set_value();
        release->get_future().wait();
        return std::string("an answer long enough to live on the heap");
    };
    auto rt = std::make_unique<Runtime>();
    rt->spawn([](Runtime& r, asio::thread_pool& pool, decltype(stuck) f, std::shared_ptr<int>,
                 std::atomic<bool>& done) -> Task<void> {
        co_await spawn_blocking_on(r, pool, std::move(f));
        done = true;
    }(*rt, own, stuck, std::move(held), resumed));
    began->get_future().wait();
    EXPECT_TRUE(rt->shutdown_within(std::chrono::seconds(5)));
    rt.reset();
    EXPECT_TRUE(held_by_task.expired());
    release->set_value();
    own.join();
    EXPECT_FALSE(resumed);
}

TEST(RuntimeShutdown, EndsWithinItsBoundWhenNothingIsStuck) {
    Runtime rt;
    EXPECT_TRUE(rt.shutdown_within(std::chrono::seconds(5)));
}

TEST(SpawnBlocking, RunsOffTheWorkersAndReturnsTheResult) {
    Runtime rt;
    const auto caller = std::this_thread::get_id();
    auto task = [&]() -> Task<std::string> {
        auto call = [caller] {
            return std::string(std::this_thread::get_id() == caller ? "caller" : "pool") + " thread, a longer text";
        };
        co_return co_await spawn_blocking(rt, std::move(call));
    };
    EXPECT_EQ(rt.block_on(task()), "pool thread, a longer text");
}

}  // namespace
}  // namespace corvane
