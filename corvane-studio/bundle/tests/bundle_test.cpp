// The fixture folder embedded with corvane_embed_web_files: every file is
// found at its path with its type and its exact bytes, nothing else is found.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "corvane-bundle/decompress.hpp"
#include "corvane-bundle/web_bundle.hpp"
#include "test_support.hpp"

namespace corvane::bundle {
namespace {

const std::filesystem::path fixture_dir = CORVANE_BUNDLE_FIXTURE;

struct ExpectedFile {
    std::string_view path;
    std::string_view mime_type;
};

constexpr ExpectedFile fixture_files[] = {
    {"/app.js", "text/javascript; charset=utf-8"},
    {"/copy-one.txt", "text/plain; charset=utf-8"},
    {"/index.html", "text/html; charset=utf-8"},
    {"/nested/blob.bin", "application/octet-stream"},
    {"/nested/copy-two.txt", "text/plain; charset=utf-8"},
    {"/nested/deeper/data.json", "application/json; charset=utf-8"},
    {"/pixel.png", "image/png"},
    {"/style.css", "text/css; charset=utf-8"},
};

TEST(bundle_lookup, HoldsExactlyTheFixtureFilesInPathOrder) {
    const WebBundle& bundle = web_bundle();
    ASSERT_EQ(bundle.files.size(), std::size(fixture_files));
    for (std::size_t i = 0; i < bundle.files.size(); ++i) {
        EXPECT_EQ(bundle.files[i].path, fixture_files[i].path);
    }
}

TEST(bundle_lookup, FindsEveryFileWithItsTypeAndOriginalBytes) {
    const WebBundle& bundle = web_bundle();
    for (const ExpectedFile& expected : fixture_files) {
        SCOPED_TRACE(std::string(expected.path));
        const WebFile* file = bundle.find(expected.path);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->path, expected.path);
        EXPECT_EQ(file->mime_type, expected.mime_type);

        const std::string original = testing::read_bytes(fixture_dir / expected.path.substr(1));
        ASSERT_FALSE(original.empty());
        EXPECT_EQ(file->size, original.size());
        auto content = decompress(*file);
        ASSERT_TRUE(content.ok()) << content.error();
        EXPECT_EQ(*content, original);
    }
}

TEST(bundle_lookup, FindsNothingOutsideTheBundle) {
    const WebBundle& bundle = web_bundle();
    const std::string with_nul("/app.js\0", 8);
    const std::string_view absent[] = {
        "",
        "/",
        "index.html",    // no leading slash
        "/index.htm",    // one character short
        "/index.html5",  // one character long
        "/index.htmk",   // one character changed
        "/Index.html",   // case
        "/STYLE.CSS",
        "/index.html?x=1",  // queries are the caller's to strip
        "/app.js#top",
        "//app.js",
        "/app.js/",
        "/nested",  // folders are not files
        "/nested/",
        "/nested/deeper",
        "/copy-two.txt",  // a file's name in another folder
        "/nested/copy-one.txt",
        "/missing.png",
        with_nul,
    };
    for (std::string_view path : absent) {
        EXPECT_EQ(bundle.find(path), nullptr) << '"' << path << '"';
    }
}

TEST(bundle_lookup, IdenticalFilesShareOneBody) {
    const WebBundle& bundle = web_bundle();
    const WebFile* one = bundle.find("/copy-one.txt");
    const WebFile* two = bundle.find("/nested/copy-two.txt");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(one->brotli_body.data(), two->brotli_body.data());
    EXPECT_EQ(one->brotli_body.size(), two->brotli_body.size());

    // The other files each have a body of their own.
    std::set<const char*> bodies;
    for (const WebFile& file : bundle.files) {
        bodies.insert(file.brotli_body.data());
    }
    EXPECT_EQ(bodies.size(), bundle.files.size() - 1);
}

TEST(bundle_lookup, BodiesAreCompressed) {
    // A text file of repeated content must shrink; this catches a generator
    // that stores the bytes as they are.
    const WebFile* html = web_bundle().find("/index.html");
    ASSERT_NE(html, nullptr);
    EXPECT_LT(html->brotli_body.size(), html->size);
}

TEST(bundle_lookup, ScriptHashesCoverTheInlineScriptThenEveryJsFile) {
    const std::string html = testing::read_bytes(fixture_dir / "index.html");
    const std::string inline_script = "window.fixtureReady = true;";
    ASSERT_NE(html.find("<script>" + inline_script + "</script>"), std::string::npos)
        << "the fixture's inline script changed; update this test";
    const std::vector<std::string> expected = {
        testing::expected_hash_source(inline_script),
        testing::expected_hash_source(testing::read_bytes(fixture_dir / "app.js")),
    };
    const auto& hashes = web_bundle().script_hashes;
    EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
}

}  // namespace
}  // namespace corvane::bundle
