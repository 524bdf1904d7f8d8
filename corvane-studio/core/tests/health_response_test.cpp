/*
 * Feeds JSON texts to the health answer parser and compares either the two fields read or the
 * exact error text, position included.
 */
#include "corvane-core/health/health_response.hpp"

#include <gtest/gtest.h>

namespace corvane::health {
namespace {

TEST(ReadHealthResponse, ReadsTheRecordAndWordsEveryFault) {
    struct Case {
        const char* body;
        const char* status;  // null: an error is expected
        const char* text;    // status's version, or the error text
    };
    // Key order is free, unknown keys are skipped, and an array is read by position. The column
    // counts the characters consumed when the fault is noticed: a second "status" key ends at
    // character 22, while a missing version is noticed after 14, before the closing brace. With
    // both fields missing, status is the one named.
    const Case cases[] = {
        {R"({"status":"ok","version":"0.1.0"})", "ok", "0.1.0"},
        {R"( {"uptime": 12, "version":"2.0", "status":"degraded"} )", "degraded", "2.0"},
        {R"(["ok","0.1.0"])", "ok", "0.1.0"},
        {R"({"status":"ok"})", nullptr, "missing field `version` at line 1 column 14"},
        {R"({})", nullptr, "missing field `status` at line 1 column 1"},
        {R"({"status":5,"version":"1"})", nullptr, "invalid type: integer `5`, expected a string at line 1 column 11"},
        {R"({"status":"a","status":"b","version":"1"})", nullptr, "duplicate field `status` at line 1 column 22"},
        {R"(["ok"])", nullptr, "invalid length 1, expected struct HealthResponse with 2 elements at line 1 column 5"},
        {R"("ok")", nullptr, "invalid type: string \"ok\", expected struct HealthResponse at line 1 column 4"},
        {R"({"status":"ok","version":"1"} x)", nullptr, "trailing characters at line 1 column 31"},
        {"", nullptr, "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto r = read_health_response(c.body);
        if (c.status != nullptr) {
            // Has to stop the test on failure, since the lines below read through the result.
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->status, c.status);
            EXPECT_EQ(r->version, c.text);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.text);
        }
    }
}

}  // namespace
}  // namespace corvane::health
