#include "quenza-model/utf8.hpp"

#include <gtest/gtest.h>

using namespace quenza;

TEST(Utf8, DecodingIsStrict) {
    struct Case {
        std::string bytes;
        std::vector<char32_t> scalars;
    } cases[] = {
        {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {U'a', 0xE9, 0x20AC, 0x1F600}},
        {"\xc0\xaf", {utf8::kReplacement, utf8::kReplacement}},                          // overlong "/"
        {"\xed\xa0\x80", {utf8::kReplacement, utf8::kReplacement, utf8::kReplacement}},  // a surrogate
        {"\xf4\x90\x80\x80", {utf8::kReplacement, utf8::kReplacement, utf8::kReplacement, utf8::kReplacement}},
        {"\xe2\x82", {utf8::kReplacement, utf8::kReplacement}},  // cut short
        {"x\x80y", {U'x', utf8::kReplacement, U'y'}},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8::decode(c.bytes), c.scalars) << c.bytes;

    std::string round;
    for (char32_t c : {U'a', char32_t{0x7FF}, char32_t{0xFFFF}, char32_t{0x10FFFF}}) utf8::append(round, c);
    EXPECT_EQ(utf8::decode(round), (std::vector<char32_t>{U'a', 0x7FF, 0xFFFF, 0x10FFFF}));
    EXPECT_EQ(utf8::length(round), 4u);
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(utf8::trim_white_space(" \t\xe3\x80\x80 sales \xc2\xa0\n"), "sales");
    EXPECT_EQ(utf8::trim_white_space("\xe2\x80\x8b"
                                     "a"),
              "\xe2\x80\x8b"
              "a");  // zero-width space is not White_Space
    EXPECT_EQ(utf8::trim_white_space("   "), "");
    EXPECT_EQ(utf8::trim_white_space("a b"), "a b");
}
