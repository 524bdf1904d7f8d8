// Percent-encoding: "%XX" for a byte.
#include "corvane-ipc/percent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace corvane::ipc::percent {
namespace {

// Checks percent decoding, of a whole text and at one position, and encoding with a caller's rule
// for what to keep, closing with a round trip.
TEST(Percent, DecodesEachByteAndLeavesWhatEncodesNothing) {
    const std::pair<std::string, std::string> cases[] = {
        {"%61ttach", "attach"},
        {"a%2Fb%2fc", "a/b/c"},
        {"%00%FF", std::string("\0\xff", 2)},
        {"%C3%A9", "\xc3\xa9"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"%%41", "%A"},
        {"%2541", "%41"},  // decoded once
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(decoded(text), expected) << text;
    // The pair holds the byte and the characters used: 3 for "%41", 1 for a "%" that encodes
    // nothing.
    EXPECT_EQ(decode_at("x%41", 1), (std::pair<char, std::size_t>{'A', 3}));
    EXPECT_EQ(decode_at("x%4", 1), (std::pair<char, std::size_t>{'%', 1}));
}

bool letters(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

TEST(Percent, EncodesEveryByteItIsNotToKeep) {
    std::string out = "x=";
    // The length 9 is explicit because the NUL inside would otherwise end the text. Encoding
    // appends, so "x=" stays.
    append_encoded(out, std::string("a b/%\0\xc3\xa9Z", 9), letters);
    EXPECT_EQ(out, "x=a%20b%2F%25%00%C3%A9Z");
    EXPECT_EQ(decoded(out.substr(2)), std::string("a b/%\0\xc3\xa9Z", 9));
}

}  // namespace
}  // namespace corvane::ipc::percent
