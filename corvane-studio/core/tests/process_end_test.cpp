// A task's pause that the end of a process cuts short.
#include "corvane-core/platform/process_end.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

// Calls ended_within on the runtime's one worker, after posting `end_process`
// to that worker: the posted work can only run once the call has suspended,
// that is while its wait for the process runs.
Task<bool> ended_within_ending_it(Child& child, std::chrono::milliseconds limit, bool end_process) {
    if (end_process) {
        asio::post(co_await asio::this_coro::executor, [&child] { (void)child.kill(); });
    }
    co_return co_await ended_within(child.handle(), limit);
}

// A wait for a process that ends has a limit far beyond the test's own: a wait
// that missed the end would not return, and the test would not end.
TEST(EndedWithinTest, EndsWithTheProcessOrWithTheLimit) {
    struct Case {
        const char* what;
        const char* sleep_seconds;               //!< how long the process runs
        std::chrono::milliseconds pause_before;  //!< waited before the call: the process may have ended by then
        bool ended_by_the_test;                  //!< killed once the call waits
        std::chrono::milliseconds limit;
        bool ended;
    };
    const Case cases[] = {
        {"killed while the wait runs", "60", 0ms, true, 24h, true},
        {"exits on its own during the pause", "0.3", 0ms, false, 24h, true},
        {"had ended before the call", "0", 1s, false, 24h, true},
        {"outlives the pause", "60", 0ms, false, 300ms, false},
    };
    Runtime rt(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SpawnOptions options;
        options.program = "/bin/sleep";
        options.args = {c.sleep_seconds};
        auto child = spawn(options);
        ASSERT_TRUE(child) << child.error();
        std::this_thread::sleep_for(c.pause_before);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(rt.block_on(ended_within_ending_it(*child, c.limit, c.ended_by_the_test)), c.ended);
        // A pause the process outlived took its whole limit.
        if (!c.ended) {
            EXPECT_GE(std::chrono::steady_clock::now() - started, c.limit);
        }
        (void)child->kill();
    }
}

}  // namespace
}  // namespace corvane::platform
