/*
 * Checks saturating_i64 against a table of doubles around zero and at both ends of the 64-bit
 * range, each paired with the integer it must yield.
 */
#include "numeric.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace quenza::fake;

TEST(Numeric, FloatToIntegerSaturatesAndMapsNanToZero) {
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // 2^63 - 1 has no exact double and would round up to 2^63, so the rows below spell out the
    // doubles on either side.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double in;
        std::int64_t out;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1.9, 1},
        {-1.9, -1},
        {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
        {9223372036854775808.0, kMax},                 // 2^63
        {-9223372036854775808.0, kMin},                // -2^63 itself fits
        {-9223372036854777856.0, kMin},                // the next double below it
        {1e300, kMax},
        {-inf, kMin},
        {inf, kMax},
    };
    for (const Case& c : cases) EXPECT_EQ(saturating_i64(c.in), c.out) << c.in;
}
