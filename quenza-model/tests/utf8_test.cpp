#include "quenza-model/utf8.hpp"

#include <string>
#include <string_view>
#include <vector>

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

namespace {

// Whether decode_one walks the whole of `text` without meeting a malformed sequence.
bool decodes_whole(std::string_view text) {
    char32_t c;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = utf8::decode_one(text, i, c);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

}  // namespace

TEST(Utf8, ValidityRejectsEveryMalformedForm) {
    const std::string ascii16 = "0123456789abcdef";
    EXPECT_TRUE(utf8::is_valid(""));
    EXPECT_TRUE(utf8::is_valid(ascii16 + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" + ascii16));
    EXPECT_TRUE(utf8::is_valid("\xf4\x8f\xbf\xbf"));  // U+10FFFF
    EXPECT_TRUE(utf8::is_valid("\xed\x9f\xbf"));      // U+D7FF, just below the surrogates
    const char* bad[] = {
        "\xc0\xaf",          // overlong "/"
        "\xc1\xbf",          // overlong U+007F
        "\xe0\x9f\xbf",      // overlong U+07FF
        "\xf0\x8f\xbf\xbf",  // overlong U+FFFF
        "\xed\xa0\x80",      // lead surrogate
        "\xed\xbf\xbf",      // trail surrogate
        "\xf4\x90\x80\x80",  // U+110000
        "\xf5\x80\x80\x80",  // lead byte beyond U+10FFFF
        "\xf8\x88\x80\x80\x80",
        "\xff",
        "\x80",          // continuation without a lead
        "\xe2\x82",      // cut short
        "\xf0\x9f\x98",  // cut short
        "\xe2\x28\xa1",  // second byte not a continuation
    };
    for (const char* b : bad) {
        EXPECT_FALSE(utf8::is_valid(b)) << b;
        // The same bytes after a run of ASCII long enough to be skipped in words.
        EXPECT_FALSE(utf8::is_valid(ascii16 + b)) << b;
        EXPECT_FALSE(utf8::is_valid(ascii16 + b + ascii16)) << b;
    }
    EXPECT_FALSE(utf8::is_valid(ascii16 + "\xc3"));  // the last byte of a long text starts a sequence
}

TEST(Utf8, ValidityAgreesWithDecodingAtEveryOffset) {
    // Every one- and two-byte text.
    for (int a = 0; a < 256; ++a) {
        const std::string one(1, static_cast<char>(a));
        ASSERT_EQ(utf8::is_valid(one), decodes_whole(one)) << a;
        for (int b = 0; b < 256; ++b) {
            const std::string two{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(utf8::is_valid(two), decodes_whole(two)) << a << " " << b;
        }
    }
    // Every lead byte followed by the bytes at the edges of the continuation
    // ranges, behind ASCII prefixes that end before, on and after a word edge.
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xF4, 0xFF};
    std::size_t valid = 0;
    for (const std::size_t prefix : {0u, 3u, 7u, 8u, 9u}) {
        for (int lead = 0x80; lead < 256; ++lead) {
            for (unsigned char b1 : edges) {
                for (unsigned char b2 : edges) {
                    for (unsigned char b3 : edges) {
                        std::string text(prefix, 'x');
                        text += {static_cast<char>(lead), static_cast<char>(b1), static_cast<char>(b2),
                                 static_cast<char>(b3)};
                        for (std::size_t cut = text.size() - 3; cut <= text.size(); ++cut) {
                            const std::string_view t = std::string_view(text).substr(0, cut);
                            const bool ok = utf8::is_valid(t);
                            ASSERT_EQ(ok, decodes_whole(t)) << prefix << " " << lead << " " << int(b1);
                            valid += ok;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(valid, 0u);
}
