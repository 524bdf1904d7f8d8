// The build-time pieces of the generator: types, inline scripts, hashes,
// compression and the checks on its input.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane-bundle/decompress.hpp"
#include "embed_support.hpp"

namespace corvane::bundle::embed {
namespace {

TEST(bundle_mime_type, ByExtension) {
    struct Case {
        std::string_view path;
        std::string_view mime_type;
    };
    // The extension is what follows the last dot, in lower case, provided that dot comes after the
    // last slash. So "/app.js.map" is looked up as "map", while "/v1.2/LICENSE" has its dot at
    // index 3, before the slash at index 5, and gets the fallback type.
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/a/app.js", "text/javascript; charset=utf-8"},
        {"/worker.mjs", "text/javascript; charset=utf-8"},
        {"/app.css", "text/css; charset=utf-8"},
        {"/data.json", "application/json; charset=utf-8"},
        {"/app.js.map", "application/json; charset=utf-8"},
        {"/readme.txt", "text/plain; charset=utf-8"},
        {"/icon.svg", "image/svg+xml; charset=utf-8"},
        {"/logo.png", "image/png"},
        {"/photo.jpg", "image/jpeg"},
        {"/photo.jpeg", "image/jpeg"},
        {"/anim.gif", "image/gif"},
        {"/favicon.ico", "image/x-icon"},
        {"/pic.webp", "image/webp"},
        {"/font.woff", "font/woff"},
        {"/font.woff2", "font/woff2"},
        {"/font.ttf", "font/ttf"},
        {"/module.wasm", "application/wasm"},
        {"/LOGO.PNG", "image/png"},  // case-insensitive
        {"/Index.Html", "text/html; charset=utf-8"},
        {"/archive.zip", "application/octet-stream"},
        {"/LICENSE", "application/octet-stream"},
        {"/v1.2/LICENSE", "application/octet-stream"},  // a dot in a folder name is no extension
        {"/file.", "application/octet-stream"},
        {"/app.js.bak", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mime_type_for(c.path), c.mime_type) << c.path;
    }
}

TEST(bundle_inline_scripts, FindsScriptElementsWithoutSrc) {
    struct Case {
        std::string_view html;
        std::vector<std::string_view> scripts;
    };
    // Tags are matched on a lower-case copy, but the results are slices of the original text. An
    // attribute counts only if its whole name is src, so data-src does not, and a '>' inside
    // quotes does not end the tag. Script content is skipped as a block up to "</script", so "<b>"
    // in a string is not taken for a tag. Unclosed content runs to the end of the input, whereas
    // an unclosed start tag or comment ends the scan with nothing added.
    const Case cases[] = {
        {"<p><script>a()</script></p>", {"a()"}},
        {"<SCRIPT type=\"module\">b()</Script >", {"b()"}},
        {"<script src=\"x.js\"></script><script>c()</script>", {"c()"}},
        {"<script defer src=x.js></script>", {}},
        {"<script SRC='y.js'></script>", {}},
        {"<script src></script>", {}},
        {"<script data-src=\"x.js\">d()</script>", {"d()"}},
        {"<script title=\"a>b\" type='c>d'>e()</script>", {"e()"}},
        {"<!-- <script>f()</script> --><script>g()</script>", {"g()"}},
        {"<scripts>h()</scripts><noscript>x</noscript>", {}},
        {"<script>\n  i();\n</script>", {"\n  i();\n"}},
        {"<script>var s = \"<b>\";</script>\n<script>k()</script>", {"var s = \"<b>\";", "k()"}},
        {"<script></script>", {""}},
        {"<script>unclosed()", {"unclosed()"}},
        {"<script src=\"z.js\"", {}},
        {"<!-- <script>never()</script>", {}},
        {"no scripts at all", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
    }
}

// The values are literals because expected_hash_source makes the same libsodium calls as the
// generator; a mistake shared by both would show only here.
TEST(bundle_script_hash, MatchesKnownSha256Values) {
    EXPECT_EQ(script_hash_source(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    EXPECT_EQ(script_hash_source("abc"), "sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

TEST(bundle_brotli, RoundTripsTextBinaryAndEmptyContent) {
    std::string binary;
    for (int i = 0; i < 4096; ++i) {
        // 7919 is 239 modulo 256, an odd number, so each run of 256 steps yields every byte value
        // once: 0, 239, 222, 205 and so on. The 4096 bytes hold 16 such runs, including NUL and
        // bytes above 0x7f.
        binary += static_cast<char>((i * 7919) & 0xff);
    }
    const std::string text(20000, 'x');
    struct Case {
        std::string content;
        bool text;
    };
    // The flag only selects the encoder's mode and must not affect the bytes that come back, so
    // the binary content is also compressed as text.
    const Case cases[] = {{"", true}, {"", false}, {text, true}, {binary, false}, {binary, true}};
    for (const Case& c : cases) {
        auto compressed = brotli_compress(c.content, c.text);
        ASSERT_TRUE(compressed.ok()) << compressed.error();
        // decompress insists on the exact length, so this call checks the size as well as the
        // stream.
        auto back = decompress(*compressed, c.content.size());
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, c.content);
    }
}

TEST(bundle_read_folder, RejectsWhatIsNotAFolder) {
    const std::filesystem::path fixture = CORVANE_BUNDLE_FIXTURE;
    // One path does not exist and the other is a regular file; is_directory is false for both, so
    // they end in the same message.
    for (const auto& path : {fixture / "no-such-folder", fixture / "index.html"}) {
        auto files = read_web_folder(path);
        ASSERT_FALSE(files.ok());
        EXPECT_NE(files.error().find("is not a folder"), std::string::npos) << files.error();
    }
}

TEST(bundle_read_folder, GivesUrlPathsInOrder) {
    auto files = read_web_folder(CORVANE_BUNDLE_FIXTURE);
    ASSERT_TRUE(files.ok()) << files.error();
    std::vector<std::string> paths;
    for (const SourceFile& file : *files) {
        paths.push_back(file.path);
    }
    // Directory iteration has no defined order, so this order comes from the sort in
    // read_web_folder. generate_bundle_source refuses input that is not in it. The paths are
    // relative to the folder, with a leading slash and forward slashes on every platform.
    const std::vector<std::string> expected = {
        "/app.js",          "/copy-one.txt",        "/index.html",
        "/nested/blob.bin", "/nested/copy-two.txt", "/nested/deeper/data.json",
        "/pixel.png",       "/style.css",
    };
    EXPECT_EQ(paths, expected);
}

TEST(bundle_generate, RejectsUnsortedOrRepeatedPaths) {
    const std::vector<SourceFile> unsorted = {{"/b", "1"}, {"/a", "2"}};
    const std::vector<SourceFile> repeated = {{"/a", "1"}, {"/a", "2"}};
    // Each path must be strictly less than the next, so a single comparison rejects both lists:
    // "/a" is less than neither "/b" before it nor an equal "/a".
    for (const auto* files : {&unsorted, &repeated}) {
        auto source = generate_bundle_source(*files);
        ASSERT_FALSE(source.ok());
        EXPECT_NE(source.error().find("sorted and distinct"), std::string::npos) << source.error();
    }
}

TEST(bundle_generate, AnEmptyFolderGivesAnEmptyBundle) {
    auto source = generate_bundle_source({});
    ASSERT_TRUE(source.ok()) << source.error();
    EXPECT_NE(source->find("const WebBundle& web_bundle()"), std::string::npos);
    // Arrays named body_N are written one per distinct content, so without files none may appear,
    // yet web_bundle() must still be defined for callers to link.
    EXPECT_EQ(source->find("body_"), std::string::npos);
}

}  // namespace
}  // namespace corvane::bundle::embed
