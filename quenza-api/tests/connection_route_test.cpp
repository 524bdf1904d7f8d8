// The connection-test route: the factory's and the sink's verdict as an answer.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "harness.hpp"

namespace quenza::api {
namespace {

using testing::Harness;
using testing::TempDir;

// Sends each sink through the route and checks the status, the content type and the body. A
// refused sink gets the same JSON shape as an accepted one, latency included, with an error text
// in place of the details.
TEST(ConnectionTest, VerdictsOfFactoryAndSink) {
    Harness h;
    TempDir dir;
    struct Case {
        const char* name;
        std::string sink;
        unsigned status;
        std::string rest;  //!< the body after "latencyMs":<n>
    };
    const Case cases[] = {
        {"writable csv", fmt::format(R"({{"sinkType":"csv","outputDirectory":"{}"}})", (dir.path / "new").string()),
         200, R"(,"details":"Csv connection successful"})"},
        {"unbuilt kind", R"({"sinkType":"postgresql"})", 400,
         R"x(,"error":"Invalid configuration: PostgreSQL sink not yet implemented (Phase 2)"})x"},
        {"bad json format", R"({"sinkType":"json","jsonFormat":"xml"})", 400,
         R"(,"error":"Invalid configuration: Unknown JSON format: xml"})"},
        {"directory under a file",
         fmt::format(R"({{"sinkType":"csv","outputDirectory":"{}"}})", (dir.path / "file" / "below").string()), 400,
         R"(,"error":"File error: Cannot create output directory: )"},
    };
    { std::ofstream(dir.path / "file") << "x"; }
    for (const Case& c : cases) {
        // The sink is inserted as raw JSON, not as a quoted string; the doubled braces are fmt's
        // way of writing a literal brace.
        const Response r = h.post_json("/api/v1/test-data/test-connection", fmt::format(R"({{"sink":{}}})", c.sink));
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        EXPECT_EQ(r.header("content-type"), "application/json") << c.name;
        std::smatch m;
        // The latency changes from run to run, so any digits will do. The last brace of the body
        // is matched outside the second group, which is why it is added back before the comparison
        // with rest.
        const std::regex shape(R"(\{"success":(true|false),"latencyMs":\d+(.*)\})");
        ASSERT_TRUE(std::regex_match(r.body, m, shape)) << c.name << ": " << r.body;
        EXPECT_EQ(m[1].str(), c.status == 200 ? "true" : "false") << c.name;
        // Comparing only the beginning lets the last case leave out the reason that follows
        // "Cannot create output directory: ".
        EXPECT_TRUE((m[2].str() + "}").starts_with(c.rest)) << c.name << ": " << r.body;
    }
    // A successful csv test leaves the directory it created in place, but no .write_test file
    // inside it.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path / "new"));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "new" / ".write_test"));
}

TEST(ConnectionTest, BodyWithoutSinkIsRefusedBeforeTheHandler) {
    Harness h;
    const Response r = h.post_json("/api/v1/test-data/test-connection", R"({"other":1})");
    // A missing field gives 422 and a plain-text message, unlike the 400 with a JSON body that a
    // refused sink gets.
    EXPECT_EQ(r.status, 422u);
    EXPECT_TRUE(r.body.starts_with("Failed to deserialize the JSON body into the target type: missing field `sink`"))
        << r.body;
    // This body does have a sink field, and it is the text/plain content type that leads to 415.
    const Response wrong_type =
        h.call(Request::make(bhttp::verb::post, "/api/v1/test-data/test-connection", R"({"sink":{}})", "text/plain"));
    EXPECT_EQ(wrong_type.status, 415u);
}

}  // namespace
}  // namespace quenza::api
