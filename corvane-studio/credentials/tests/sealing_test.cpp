// The protection of values in credentials.json.

#include <gtest/gtest.h>

#include "corvane-credentials/sealing.hpp"

namespace corvane::credentials {
namespace {

TEST(Sealing, EachSealIsFreshAndOpensOnlyWithItsKey) {
    SealingKey key, other;
    const std::string a = seal(key, "pa55word");
    const std::string b = seal(key, "pa55word");
    EXPECT_TRUE(is_sealed(a));
    EXPECT_NE(a, b);  // a fresh nonce per value
    EXPECT_EQ(a.find("pa55word"), std::string::npos);
    // Stops the test on failure, so the next line does not dereference an empty optional.
    ASSERT_TRUE(unseal(key, a).has_value());
    EXPECT_EQ(unseal(key, a)->view(), "pa55word");
    EXPECT_FALSE(unseal(other, a).has_value());
    // An empty value opens to an empty string, which is distinct from the empty optional of a
    // failed unseal.
    EXPECT_EQ(unseal(key, seal(key, ""))->view(), "");
}

TEST(Sealing, DamagedOrForeignTextsDoNotOpen) {
    SealingKey key;
    std::string sealed = seal(key, "pa55word");
    std::string flipped = sealed;
    // Picks whichever of A and B is not there already, so the text is sure to change.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    for (const std::string& text : {flipped, sealed.substr(0, sealed.size() - 4), std::string(kSealedPrefix),
                                    std::string(kSealedPrefix) + "***", std::string("pa55word")}) {
        // The last text has no prefix: unseal refuses plain text instead of handing it back.
        EXPECT_FALSE(unseal(key, text).has_value()) << text;
    }
}

}  // namespace
}  // namespace corvane::credentials
