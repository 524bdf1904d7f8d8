// How often the window brings the app's start page back on its own.
#include "return_limit.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::app {
namespace {

using namespace std::chrono_literals;

struct Case {
    const char* what;
    std::vector<int> seconds;  //!< when returns are asked for, from the start
    // One answer per entry of `seconds`, in the same order; whole vectors are compared, so both
    // need the same length.
    std::vector<bool> allowed;
};

TEST(ReturnLimit, AtMostThreeWithinThirtySeconds) {
    // A return stops counting once it is exactly 30 s old: after 0, 10 and 20, the one at 29 is
    // refused and the one at 30 passes. In the third case 3, 4 and 5 leave no trace, so 30, 31 and
    // 32 each find an earlier return expired, and 33 finds three that still count.
    const Case cases[] = {
        {"three at once, then none", {0, 0, 0, 0, 0}, {true, true, true, false, false}},
        {"one more once the first is a period old", {0, 10, 20, 29, 30}, {true, true, true, false, true}},
        {"refused ones do not count",
         {0, 1, 2, 3, 4, 5, 30, 31, 32, 33},
         {true, true, true, false, false, false, true, true, true, false}},
        {"spread out, never refused", {0, 11, 22, 33, 44, 55, 66}, {true, true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        ReturnLimit limit(3, 30s);
        const ReturnLimit::Clock::time_point start{};
        std::vector<bool> allowed;
        for (const int s : c.seconds) allowed.push_back(limit.take(start + std::chrono::seconds(s)));
        EXPECT_EQ(allowed, c.allowed) << c.what;
    }
}

TEST(ReturnLimit, ClearAllowsTheNextOnesAtOnce) {
    ReturnLimit limit(3, 30s);
    const ReturnLimit::Clock::time_point start{};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(limit.take(start));
    ASSERT_FALSE(limit.take(start + 1s));
    // At 2 s the three returns from the start would still fill the limit; clear() is what lets the
    // next three through.
    limit.clear();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.take(start + 2s)) << i;
    EXPECT_FALSE(limit.take(start + 2s));
}

}  // namespace
}  // namespace corvane::app
