// Damaged bodies give an error naming what is wrong, never wrong bytes.

#include <string>

#include <gtest/gtest.h>

#include "corvane-bundle/decompress.hpp"
#include "corvane-bundle/web_bundle.hpp"

namespace corvane::bundle {
namespace {

TEST(bundle_decompress, RejectsDamagedStreams) {
    const WebFile* file = web_bundle().find("/index.html");
    ASSERT_NE(file, nullptr);
    const std::string body(file->brotli_body);
    // Makes sure that half of the body, used below, is a real beginning of a stream.
    ASSERT_GT(body.size(), 8u);

    struct Case {
        const char* name;
        std::string stream;
        std::size_t expected_size;
        const char* error_part;
    };
    // The size cases reach different checks: size + 1 decodes to the end and fails the final
    // comparison, while size - 1 is stopped by the length check inside the loop.
    const Case cases[] = {
        {"truncated", body.substr(0, body.size() / 2), file->size, "truncated"},
        {"empty", "", file->size, "truncated"},
        {"trailing bytes", body + "xyz", file->size, "follow the end"},
        {"shorter than announced", body, file->size + 1, "bytes, expected"},
        {"longer than announced", body, file->size - 1, "longer than the expected"},
        {"not Brotli", std::string(64, '\xff'), file->size, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = decompress(c.stream, c.expected_size);
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    }
}

TEST(bundle_decompress, ErrorOfAFileNamesItsPath) {
    WebFile damaged = *web_bundle().find("/style.css");
    // The body stays intact, so only the final size comparison can fail. The change is made to a
    // copy, not to the bundle's entry.
    damaged.size += 1;
    auto result = decompress(damaged);
    ASSERT_FALSE(result.ok());
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(result.error().rfind("/style.css: ", 0), 0u) << result.error();
}

}  // namespace
}  // namespace corvane::bundle
