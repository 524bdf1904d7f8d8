// The keyed hash of the run maps.
#include <gtest/gtest.h>

#include "quenza-engine/keyed_hash.hpp"

namespace quenza::engine::detail {
namespace {

TEST(KeyedHash, MatchesTheReferenceVectors) {
    // Key 00 01 .. 0f; messages 00 01 .. (n-1).
    const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    std::string message;
    for (char c = 0; c < 15; ++c) message.push_back(c);
    struct Case {
        std::size_t length;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {0, 0x726fdb47dd0e0e31ULL},
        {15, 0xa129ca6149be45e5ULL},
    };
    for (const Case& c : cases) EXPECT_EQ(siphash24(key, std::string_view(message).substr(0, c.length)), c.expected);
}

}  // namespace
}  // namespace quenza::engine::detail
