/*
 * Feeds short sequences of values to MinMax and checks the bounds it keeps. Each test notes values
 * and reads min and max only once the range is no longer empty; reset starts a new range, and
 * merge_into widens its target from a source that stays unchanged.
 */
#include "parquet/min_max.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace quenza::sink::parquet {
namespace {

TEST(MinMax, TracksTheRangeOfWhatWasNoted) {
    MinMax<std::int64_t> range;
    EXPECT_TRUE(range.empty());
    for (std::int64_t v : {5, 9, -3, 7, 9, -3}) range.note(v);
    EXPECT_FALSE(range.empty());
    EXPECT_EQ(range.min(), -3);
    EXPECT_EQ(range.max(), 9);
    range.reset();
    EXPECT_TRUE(range.empty());
    range.note(std::int64_t{42});
    EXPECT_EQ(range.min(), 42);
    EXPECT_EQ(range.max(), 42);
}

TEST(MinMax, OfEqualValuesTheFirstStays) {
    MinMax<double> range;
    // The two zeros compare equal, so neither replaces the other, and only the sign bit shows
    // which one was kept.
    range.note(0.0);
    range.note(-0.0);
    EXPECT_FALSE(std::signbit(range.min()));
    EXPECT_FALSE(std::signbit(range.max()));
    MinMax<double> negative_first;
    negative_first.note(-0.0);
    negative_first.note(0.0);
    EXPECT_TRUE(std::signbit(negative_first.min()));
    EXPECT_TRUE(std::signbit(negative_first.max()));
}

TEST(MinMax, MergeWidensTheWiderRangeOnly) {
    MinMax<std::string> chunk;
    MinMax<std::string> page;
    page.merge_into(chunk);  // an empty page leaves the chunk empty
    EXPECT_TRUE(chunk.empty());

    page.note(std::string_view("m"));
    page.note(std::string_view("q"));
    page.merge_into(chunk);
    EXPECT_EQ(chunk.min(), "m");
    EXPECT_EQ(chunk.max(), "q");

    page.reset();
    page.note(std::string_view("b"));
    page.note(std::string_view("n"));
    // Only the lower bound moves: "b" is below "m", but "n" is not above "q".
    page.merge_into(chunk);
    EXPECT_EQ(chunk.min(), "b");
    EXPECT_EQ(chunk.max(), "q");
    EXPECT_EQ(page.min(), "b");  // the page itself is left as it was
    EXPECT_EQ(page.max(), "n");

    // Strings order byte-wise as unsigned bytes.
    page.reset();
    // 0xC3 lies above 'q' (0x71) as an unsigned byte; compared as a signed char it would be
    // negative and could never become the maximum.
    page.note(std::string_view("\xC3\xA9"));
    page.merge_into(chunk);
    EXPECT_EQ(chunk.max(), "\xC3\xA9");
}

}  // namespace
}  // namespace quenza::sink::parquet
