/*
 * Pins the exact bytes append_varint writes and the codes zigzag gives, and checks that unzigzag
 * undoes zigzag out to both ends of the int64 range.
 */
#include "varint.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quenza::sink {
namespace {

std::string varint(std::uint64_t v) {
    std::string out;
    append_varint(out, v);
    return out;
}

TEST(Varint, SevenBitsPerByteLowGroupFirst) {
    // Built by length because a "\0" literal would compare as an empty string, while zero must
    // still take one byte.
    EXPECT_EQ(varint(0), std::string(1, '\0'));
    EXPECT_EQ(varint(1), "\x01");
    EXPECT_EQ(varint(127), "\x7F");
    EXPECT_EQ(varint(128), "\x80\x01");
    // 300 is 2 * 128 + 44: the low group 0x2C goes first with the continuation bit 0x80 set,
    // giving 0xAC, then 0x02.
    EXPECT_EQ(varint(300), "\xAC\x02");
    EXPECT_EQ(varint(16'384), std::string("\x80\x80\x01"));
    // 64 bits make nine full groups and one bit over, hence ten bytes.
    EXPECT_EQ(varint(std::numeric_limits<std::uint64_t>::max()), std::string(9, '\xFF') + "\x01");
}

TEST(Varint, AppendsAfterWhatIsThere) {
    std::string out = "ab";
    append_varint(out, 300);
    append_varint(out, 5);
    EXPECT_EQ(out, "ab\xAC\x02\x05");
}

TEST(Zigzag, SmallMagnitudesGetSmallCodesBothWays) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(zigzag(0), 0u);
    EXPECT_EQ(zigzag(-1), 1u);
    EXPECT_EQ(zigzag(1), 2u);
    EXPECT_EQ(zigzag(-2), 3u);
    EXPECT_EQ(zigzag(-64), 127u);  // still one varint byte
    EXPECT_EQ(zigzag(kMax), std::numeric_limits<std::uint64_t>::max() - 1);
    // A negative v maps to 2 * |v| - 1, so -2^63 takes the top code, 2^64 - 1.
    EXPECT_EQ(zigzag(kMin), std::numeric_limits<std::uint64_t>::max());
    for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1}, std::int64_t{-9'007'199'254'740'992},
                           std::int64_t{9'007'199'254'740'992}, kMin, kMax})
        EXPECT_EQ(unzigzag(zigzag(v)), v) << v;
}

}  // namespace
}  // namespace quenza::sink
