// The shell's own page as embedded: complete, self-contained, and within what
// the Content-Security-Policy allows (no inline script, no inline handler).

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane-bundle/csp.hpp"
#include "corvane-bundle/decompress.hpp"
#include "corvane-bundle/web_bundle.hpp"
#include "test_support.hpp"

namespace corvane::bundle {
namespace {

const std::filesystem::path page_dir = CORVANE_BUNDLE_PAGE;

// Uses EXPECT because ASSERT returns without a value and cannot be used in a function that returns
// a string. A failure is recorded, and the caller goes on with an empty string.
std::string content_of(std::string_view path) {
    const WebFile* file = web_bundle().find(path);
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) {
        return {};
    }
    auto content = decompress(*file);
    EXPECT_TRUE(content.ok()) << content.error();
    return content.ok() ? *content : std::string{};
}

TEST(bundle_page, ConsistsOfThePageItsStyleItsScriptAndTheLogo) {
    std::vector<std::string_view> paths;
    for (const WebFile& file : web_bundle().files) {
        paths.push_back(file.path);
    }
    // The bundle is in path order, so a file added to the page folder needs its place in this
    // list.
    EXPECT_EQ(paths, (std::vector<std::string_view>{"/app.css", "/app.js", "/index.html", "/logo.png"}));
    EXPECT_NE(content_of("/index.html").find("<title>Corvane Studio</title>"), std::string::npos);
}

TEST(bundle_page, OnlyScriptIsAppJs) {
    const std::string app_js = testing::read_bytes(page_dir / "app.js");
    const auto& hashes = web_bundle().script_hashes;
    // Inline scripts are hashed before the .js files, so a second hash would point to one in
    // index.html. ASSERT also guards hashes[0] below.
    ASSERT_EQ(hashes.size(), 1u) << "index.html must not hold inline scripts";
    EXPECT_EQ(hashes[0], testing::expected_hash_source(app_js));
    // The closing quote and semicolon in the pattern prove that no further source follows the hash
    // in script-src.
    EXPECT_NE(content_security_policy(web_bundle()).find("script-src 'self' '" + std::string(hashes[0]) + "';"),
              std::string::npos);
}

TEST(bundle_page, HasNoInlineEventHandlers) {
    const std::string html = content_of("/index.html");
    std::smatch match;
    // [^>]* keeps the match inside one tag, and the whitespace before "on" demands the start of an
    // attribute name: <button onclick= matches, data-on= does not.
    EXPECT_FALSE(std::regex_search(html, match, std::regex(R"(<[^>]*\son[a-z]+\s*=)", std::regex::icase)))
        << match.str();
}

TEST(bundle_page, HasTheElementsTheShellAndItsTestsQuery) {
    const std::string html = content_of("/index.html");
    for (std::string_view id : {"status-primary", "status-quenza", "status-velmora", "status-opencode", "quenza-url",
                                "minimize-to-tray", "shell-log", "notice"}) {
        EXPECT_NE(html.find("id=\"" + std::string(id) + "\""), std::string::npos) << id;
    }
}

TEST(bundle_page, EveryLocalReferenceIsInTheBundleAndNothingIsRemote) {
    const std::string html = content_of("/index.html");
    // The delimiter re is needed because the pattern itself contains )" which would end a plain
    // raw string.
    const std::regex reference(R"re(\s(?:src|href)="([^"]*)")re");
    int references = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
        ++references;
        const std::string target = (*it)[1].str();
        // References must be relative: "app.js" is looked up as "/app.js", but "/app.js" would
        // become "//app.js" and fail, as would a full URL.
        EXPECT_NE(web_bundle().find("/" + target), nullptr) << target;
    }
    // Without a minimum the loop would pass if the pattern matched nothing.
    EXPECT_GE(references, 4);  // icon, style sheet, script, logo image

    for (std::string_view path : {"/index.html", "/app.css", "/app.js"}) {
        const std::string text = content_of(path);
        // A plain text search, so these are refused even in comments. "http:" does not occur in
        // "https:", hence both.
        for (std::string_view remote : {"http:", "https:", "@import", "@font-face", "url("}) {
            EXPECT_EQ(text.find(remote), std::string::npos) << path << " contains " << remote;
        }
    }
}

TEST(bundle_page, LogoIsA32PixelSquarePng) {
    const std::string png = content_of("/logo.png");
    // The 8-byte signature, the chunk's length and type (4 bytes each), then width at 16 and
    // height at 20 take up 24 bytes.
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    auto be32 = [&](std::size_t at) {
        // The cast to uint8_t comes first because a negative char would otherwise widen with its
        // upper bits set.
        return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 32u);
    EXPECT_EQ(be32(20), 32u);
    EXPECT_EQ(web_bundle().find("/logo.png")->mime_type, "image/png");
}

}  // namespace
}  // namespace corvane::bundle
