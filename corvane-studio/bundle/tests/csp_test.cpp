/*
 * Compares the whole generated policy text with a hand-written one, so a change to any directive,
 * its order or its spacing fails here. The script hashes are computed in the test, not taken from
 * the bundle.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "corvane-bundle/csp.hpp"
#include "test_support.hpp"

namespace corvane::bundle {
namespace {

const std::filesystem::path fixture_dir = CORVANE_BUNDLE_FIXTURE;

// The argument is pasted right after 'self', so the caller supplies the leading space and the
// quotes around each hash.
std::string policy_with_scripts(std::string_view script_sources) {
    return "default-src 'self' ipc: corvane:; "
           "script-src 'self'" +
           std::string(script_sources) +
           "; "
           "style-src 'self' 'unsafe-inline' blob: data: asset:; "
           "img-src 'self' asset: data: blob: http://127.0.0.1:* http://localhost:*; "
           "connect-src 'self' ipc: ipc://localhost corvane: http://127.0.0.1:* http://localhost:* "
           "https://*.vercel.app; "
           "font-src 'self' data:";
}

TEST(bundle_csp, ListsTheFixtureScriptHashesAfterSelf) {
    const std::string inline_hash = testing::expected_hash_source("window.fixtureReady = true;");
    const std::string js_hash = testing::expected_hash_source(testing::read_bytes(fixture_dir / "app.js"));
    // Order matters: the hash of the inline script comes before that of app.js.
    EXPECT_EQ(content_security_policy(web_bundle()), policy_with_scripts(" '" + inline_hash + "' '" + js_hash + "'"));
}

TEST(bundle_csp, WithoutScriptsAllowsOnlySelf) {
    EXPECT_EQ(content_security_policy(std::span<const std::string_view>{}), policy_with_scripts(""));
}

}  // namespace
}  // namespace corvane::bundle
