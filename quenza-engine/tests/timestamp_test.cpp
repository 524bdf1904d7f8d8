// Timestamps of run records.
#include <gtest/gtest.h>

#include "quenza-engine/timestamp.hpp"

namespace quenza::engine {
namespace {

// The cases pin each digit width from both ends, and the leap day checks the calendar part
// alongside.
TEST(Timestamp, FractionHasTheFewestOfThreeSixOrNineDigits) {
    using namespace std::chrono;
    // 2024-02-29T23:59:58 UTC, a leap day.
    const sys_seconds base = sys_days{year{2024} / February / 29} + hours{23} + minutes{59} + seconds{58};
    struct Case {
        nanoseconds fraction;
        const char* expected;
    };
    // Trailing zeros inside a group stay: 120 ms prints as .120, while 5 us needs six digits
    // because three would lose it.
    const Case cases[] = {
        {nanoseconds{0}, "2024-02-29T23:59:58+00:00"},
        {milliseconds{1}, "2024-02-29T23:59:58.001+00:00"},
        {milliseconds{120}, "2024-02-29T23:59:58.120+00:00"},
        {microseconds{123456}, "2024-02-29T23:59:58.123456+00:00"},
        {microseconds{5}, "2024-02-29T23:59:58.000005+00:00"},
        {nanoseconds{123456789}, "2024-02-29T23:59:58.123456789+00:00"},
        {nanoseconds{1}, "2024-02-29T23:59:58.000000001+00:00"},
    };
    for (const Case& c : cases) {
        // The cast is explicit because the tick of system_clock differs between platforms, and
        // nanoseconds do not convert implicitly to a coarser one.
        EXPECT_EQ(format_rfc3339(system_clock::time_point(
                      duration_cast<system_clock::duration>(base.time_since_epoch() + c.fraction))),
                  c.expected);
    }
    // A default time_point is the epoch.
    EXPECT_EQ(format_rfc3339(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

}  // namespace
}  // namespace quenza::engine
