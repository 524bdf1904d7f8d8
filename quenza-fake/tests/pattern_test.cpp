/*
 * Checks patterns from two sides: what compiled ones generate and what compilation refuses. The
 * output tests compile a pattern once, draw from it with the thread's generator, and compare the
 * text with a regular expression, a tally or a range of code points. The refusal tests read the
 * message of the error that Pattern::compile returns, and the last test calls parse_pattern_repeat
 * by itself. Tallies use enough draws that a missing value or a large deviation by chance is
 * practically impossible.
 */
#include "pattern.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "quenza-model/utf8.hpp"

using namespace quenza;
using namespace quenza::fake;

namespace {

std::string generate_once(const Pattern& p) {
    std::string out;
    p.generate(thread_rng(), out);
    return out;
}

// For patterns that must compile; tests of refused ones call Pattern::compile directly so they can
// read the error.
Pattern compiled(std::string_view text) {
    auto p = Pattern::compile(text);
    EXPECT_TRUE(p.ok()) << text;
    return std::move(p).value();
}

}  // namespace

TEST(Pattern, OutputsMatchTheirShape) {
    // Each pattern's every output must match the ECMAScript expression; patterns
    // with a single possible output are given as that text, escaped.
    struct Case {
        // The rows pin down the fallbacks. After a class or escape, a closed but malformed count
        // is consumed and means one, so [ab]{2,4} gives a single letter. An unclosed brace stays
        // as text, so \d{3 gives a digit followed by {3. After a literal, braces are plain text as
        // well: x{3} comes out unchanged.
        std::string_view pattern;
        std::string_view shape;
    } cases[] = {
        {"", ""},
        {"ABC-123", "ABC-123"},
        {"\\d{3}-\\d{4}", "[0-9]{3}-[0-9]{4}"},
        {"[A-Z]{2}[0-9]", "[A-Z]{2}[0-9]"},
        {"[a-c-e]{50}", "[abc\\-e]{50}"},
        {"[z-a]", ""},
        {"[]x", "x"},
        {"[abc", "\\[abc"},
        {"x{3}", "x\\{3\\}"},
        {"\\d{x}", "[0-9]"},
        {"\\d{3", "[0-9]\\{3"},
        {"[ab]{2,4}", "[ab]"},
        {"\\w{0}", ""},
        {"\\w{+5}", "\\w{5}"},
        {"\\w{ 3}", "\\w"},
        {"\\d{-1}", "[0-9]"},
        {"\\d{}", "[0-9]"},
        {"\\d{99999999999999999999}", "[0-9]"},
        {"\\.", "\\."},
        {"a\\", "a\\\\"},
        {"\\\\", "\\\\"},
        {"\\[x]", "\\[x\\]"},
        {"[^a]{40}", "[\\^a]{40}"},
        {"[\\]{5}", "\\\\{5}"},
        {"}{-]", "\\}\\{-\\]"},
        {"[0-9]{10000}", "[0-9]{10000}"},
        {"ID-[A-F0-9]{8}_\\w\\w", "ID-[A-F0-9]{8}_\\w\\w"},
        {"[a[b", "\\[a\\[b"},
        {"[a[b]c[d", "[a\\[b]c\\[d"},
        {"\\d{\\d{", "[0-9]\\{[0-9]\\{"},
        {"\\d{2}x\\d{y\\w{", "[0-9]{2}x[0-9]\\{y\\w\\{"},
        {"[a]{2[b]{3}", "a"},
    };
    for (const Case& c : cases) {
        const Pattern p = compiled(c.pattern);
        const std::regex shape{std::string(c.shape)};
        for (int i = 0; i < 50; ++i) {
            const std::string out = generate_once(p);
            // regex_match must cover the whole output, so a surplus or missing character fails as
            // well as a wrong one.
            ASSERT_TRUE(std::regex_match(out, shape)) << c.pattern << " gave " << out;
        }
    }
}

TEST(Pattern, ClassesDrawEveryMemberByPosition) {
    // "a" is listed twice in [aab], so it should come up about twice as often as "b".
    const Pattern p = compiled("[aab-]");
    std::map<char, int> seen;
    constexpr int kDraws = 30000;
    for (int i = 0; i < kDraws; ++i) ++seen[generate_once(p).at(0)];
    ASSERT_EQ(seen.size(), 3u);
    // With 30000 draws the standard deviation of a share is about 0.003, so 0.03 allows roughly
    // ten of them.
    EXPECT_NEAR(seen['a'] / double(kDraws), 0.5, 0.03);
    EXPECT_NEAR(seen['b'] / double(kDraws), 0.25, 0.03);
    EXPECT_NEAR(seen['-'] / double(kDraws), 0.25, 0.03);
}

TEST(Pattern, NonAsciiCharactersAreWholeCharacters) {
    // The range covers U+00E9 to U+00EB, each two bytes in UTF-8; drawing by byte would yield
    // broken text or more than three different outputs.
    const Pattern p = compiled("[é-ë]x");
    std::map<std::string, int> seen;
    for (int i = 0; i < 300; ++i) ++seen[generate_once(p)];
    EXPECT_EQ(seen.size(), 3u);
    for (const auto& [text, n] : seen) EXPECT_TRUE(text == "éx" || text == "êx" || text == "ëx") << text;
}

TEST(Pattern, ClassRangesSkipSurrogates) {
    // A range around the surrogate block yields only scalar values: 0xD7FE, 0xD7FF, 0xE000, 0xE001.
    std::string pattern = "[";
    utf8::append(pattern, 0xD7FE);
    pattern += "-";
    utf8::append(pattern, 0xE001);
    pattern += "]";
    const Pattern p = compiled(pattern);
    std::map<char32_t, int> seen;
    for (int i = 0; i < 400; ++i) {
        const std::vector<char32_t> chars = utf8::decode(generate_once(p));
        // Must hold before chars[0] is read, and shows that one draw gives one code point.
        ASSERT_EQ(chars.size(), 1u);
        ++seen[chars[0]];
    }
    // The range spans 2052 code points, of which 2048 are surrogates, leaving four.
    EXPECT_EQ(seen.size(), 4u);
    for (const auto& [c, n] : seen)
        EXPECT_TRUE(c == 0xD7FE || c == 0xD7FF || c == 0xE000 || c == 0xE001) << static_cast<std::uint32_t>(c);
}

TEST(Pattern, WideClassesStayInTheirRange) {
    std::string pattern = "[a-";
    utf8::append(pattern, 0x10FFFF);
    pattern += "]{200}";
    const Pattern p = compiled(pattern);
    for (char32_t c : utf8::decode(generate_once(p))) {
        EXPECT_GE(c, U'a');
        EXPECT_LE(c, char32_t{0x10FFFF});
        EXPECT_FALSE(c >= 0xD800 && c <= 0xDFFF);
        EXPECT_NE(c, utf8::kReplacement);  // no malformed output was decoded
    }
}

TEST(Pattern, RepeatCountsAboveTheLimitsAreRefused) {
    struct Case {
        std::string_view pattern;
        std::string_view message;
    } cases[] = {
        {"\\d{10001}", "Invalid pattern: Repeat count 10001 exceeds the limit of 10000 in: \\d{10001}"},
        {"x[a]{1000000000000}",
         "Invalid pattern: Repeat count 1000000000000 exceeds the limit of 10000 in: x[a]{1000000000000}"},
        {"[]{20000}", "Invalid pattern: Repeat count 20000 exceeds the limit of 10000 in: []{20000}"},
        {"\\w{10000}\\w{10000}-",
         "Invalid pattern: Pattern output exceeds the limit of 20000 characters in: \\w{10000}\\w{10000}-"},
    };
    for (const Case& c : cases) {
        auto p = Pattern::compile(c.pattern);
        ASSERT_FALSE(p.ok()) << c.pattern;
        EXPECT_EQ(p.error().message(), c.message);
    }
    // Exactly 20000 characters is still within the limit.
    EXPECT_TRUE(Pattern::compile("\\w{10000}\\w{10000}").ok());
}

TEST(Pattern, LongRunsOfUnclosedBracketsAndBracesAreRefusedAtTheOutputLimit) {
    // Each unclosed "[" or "{" is one literal character; a pattern as long as a
    // request body may be is read once, not once per such character.
    for (std::string_view unit : {"[", "[]{", "\\d{", "[z-a]{"}) {
        std::string pattern;
        while (pattern.size() < (std::size_t{1} << 21)) pattern.append(unit);
        auto p = Pattern::compile(pattern);
        ASSERT_FALSE(p.ok()) << unit;
        // The first 90 characters hold the 74 of fixed text and the first 16 of the pattern,
        // enough to identify the error without comparing megabytes.
        EXPECT_EQ(
            p.error().message().substr(0, 90),
            ("Invalid pattern: Pattern output exceeds the limit of 20000 characters in: " + pattern).substr(0, 90));
    }
}

TEST(Pattern, RepeatCountReading) {
    struct Case {
        std::u32string_view rest;
        // The limit of 10000 is not applied at this level: 2^64 - 1 is returned as read. One more
        // no longer fits and counts as malformed, giving 1, which is why \d{99999999999999999999}
        // above compiles to one digit while a count of 1000000000000 is refused.
        std::uint64_t count;
    } cases[] = {
        {U"", 1},
        {U"x", 1},
        {U"{3}", 3},
        {U"{0}", 0},
        {U"{+12}x", 12},
        {U"{}", 1},
        {U"{+}", 1},
        {U"{2,5}", 1},
        {U"{ 3}", 1},
        {U"{-1}", 1},
        {U"{3", 1},
        {U"{18446744073709551615}", 18446744073709551615ull},
        {U"{18446744073709551616}", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_pattern_repeat(std::span<const char32_t>(c.rest.data(), c.rest.size())), c.count)
            << std::string(c.rest.begin(), c.rest.end());
}
