/*
 * Checks the random source through its bounds, its seeding per thread and the evenness of its
 * digits. The draws come from thread_rng(), so no run repeats a fixed sequence and the assertions
 * are limited to properties that hold for practically every seed.
 */
#include "random.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <thread>

using namespace quenza::fake;

TEST(Random, DrawsStayInTheirBounds) {
    Rng& rng = thread_rng();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        // The extreme rows guard the width arithmetic: kMin..kMax holds 2^64 values, one more than
        // a uint64_t can count, and for -5..kMax the difference hi - lo overflows int64_t.
        std::int64_t lo, hi;
    } cases[] = {{0, 0}, {-1, 1}, {kMin, kMin + 1}, {kMax - 1, kMax}, {kMin, kMax}, {-5, kMax}};
    for (const Case& c : cases) {
        for (int i = 0; i < 1000; ++i) {
            const std::int64_t x = rng.between(c.lo, c.hi);
            ASSERT_TRUE(x >= c.lo && x <= c.hi) << c.lo << ".." << c.hi;
        }
    }
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t x = rng.below(3);
        ASSERT_LT(x, 3u);
        seen.insert(x);
        ASSERT_EQ(rng.below(1), 0u);
        const double u = rng.unit();
        ASSERT_TRUE(u >= 0.0 && u < 1.0);
        const double f = rng.uniform_closed(0.1, 0.3);
        ASSERT_TRUE(f >= 0.1 && f <= 0.3) << f;
    }
    EXPECT_EQ(seen.size(), 3u);
}

TEST(Random, ThreadsGetTheirOwnSeeds) {
    // Each thread writes its own element and both are joined before the comparison, so no lock is
    // needed.
    std::uint64_t first[2] = {0, 0};
    std::thread a([&] { first[0] = thread_rng().next(); });
    std::thread b([&] { first[1] = thread_rng().next(); });
    a.join();
    b.join();
    EXPECT_NE(first[0], first[1]);
}

TEST(Random, DigitSourceDrawsEveryDigitEvenly) {
    Rng& rng = thread_rng();
    DigitSource digits(rng);
    constexpr int kDraws = 1'000'000;
    int counts[10] = {};
    int nonzero[10] = {};
    // Both kinds of digit are drawn in turn from one source, so a skew that one call causes in the
    // other would show in the counts.
    for (int i = 0; i < kDraws; ++i) {
        ++counts[digits.digit() - '0'];
        ++nonzero[digits.nonzero_digit() - '0'];
    }
    // Expected 100,000 (or 111,111) per digit; 1% is more than 30 standard deviations.
    for (int d = 0; d < 10; ++d) EXPECT_NEAR(counts[d], kDraws / 10, kDraws / 100) << d;
    EXPECT_EQ(nonzero[0], 0);
    for (int d = 1; d < 10; ++d) EXPECT_NEAR(nonzero[d], kDraws / 9, kDraws / 100) << d;
}
