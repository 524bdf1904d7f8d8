// A task's pause that the end of a process cuts short.
#include "corvane-core/platform/process_end.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(EndedWithinTest, EndsWithTheProcessOrWithTheLimit) {
    struct Case {
        const char* what;
        const char* sleep_seconds;               //!< how long the process runs
        std::chrono::milliseconds pause_before;  //!< waited before the call: the process may have ended by then
        std::chrono::milliseconds limit;
        bool ended;
        std::chrono::milliseconds at_most;  //!< how long the call may take, load included
    };
    const Case cases[] = {
        {"ends during the pause", "0.3", 0ms, 60s, true, 20s},
        {"had ended before the call", "0", 1s, 60s, true, 20s},
        {"outlives the pause", "60", 0ms, 300ms, false, 20s},
    };
    Runtime rt;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SpawnOptions options;
        options.program = "/bin/sleep";
        options.args = {c.sleep_seconds};
        auto child = spawn(options);
        ASSERT_TRUE(child) << child.error();
        std::this_thread::sleep_for(c.pause_before);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(rt.block_on(ended_within(child->handle(), c.limit)), c.ended);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, c.at_most);
        if (!c.ended) {
            EXPECT_GE(took, c.limit);
        }
        (void)child->kill();
    }
}

}  // namespace
}  // namespace corvane::platform
