// The probes, the sink catalogue and the error answer of the routes.
#include <gtest/gtest.h>

#include "handlers/health/health.hpp"
#include "handlers/sinks/list_sinks.hpp"
#include "harness.hpp"
#include "http/api_error.hpp"

namespace quenza::api {
namespace {

// Compares whole response bodies, so a changed key order, an extra space or a new field fails a
// case as surely as a wrong value does. The first test sends GET requests through the harness to
// the service; the second hands ApiError values straight to error_response, with no server state
// behind them. Both walk a local table with non-fatal checks, so one failing row does not hide the
// rows after it.
TEST(FixedAnswers, ProbesAndCatalogueExactly) {
    testing::Harness h;
    struct Case {
        const char* target;
        const char* body;
    };
    const Case cases[] = {
        {"/health", R"({"status":"ok","version":"0.1.0"})"},
        {"/ready", R"({"status":"ready","version":"0.1.0"})"},
        {"/api/v1/test-data/sinks",
         R"({"sinks":[{"sinkType":"mongodb","displayName":"MongoDB","category":"database","supported":true},)"
         R"({"sinkType":"postgresql","displayName":"PostgreSQL","category":"database","supported":false},)"
         R"({"sinkType":"mysql","displayName":"MySQL","category":"database","supported":false},)"
         R"({"sinkType":"sqlserver","displayName":"SQL Server","category":"database","supported":false},)"
         R"({"sinkType":"oracle","displayName":"Oracle","category":"database","supported":false},)"
         R"({"sinkType":"cosmosdb","displayName":"CosmosDB","category":"database","supported":false},)"
         R"({"sinkType":"csv","displayName":"CSV","category":"file","supported":true},)"
         R"({"sinkType":"json","displayName":"JSON","category":"file","supported":true},)"
         R"({"sinkType":"parquet","displayName":"Parquet","category":"file","supported":true},)"
         R"({"sinkType":"excel","displayName":"Excel","category":"file","supported":true}]})"},
    };
    for (const Case& c : cases) {
        const Response r = h.get(c.target);
        EXPECT_EQ(r.status, 200u) << c.target;
        EXPECT_EQ(r.header("content-type"), "application/json") << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
}

TEST(ErrorResponse, DetailsOnlyWhenPresentAndTextsEscaped) {
    struct Case {
        ApiError error;
        const char* body;
    };
    // The details are optional, and nullopt drops the key altogether instead of writing null or an
    // empty string. In the last row the quotes and the line break inside the error come out as
    // JSON escapes: the expected raw literal holds a backslash followed by n, not a real newline.
    const Case cases[] = {
        {{404, "Run not found", "job_id=a, run_id=b"}, R"({"error":"Run not found","details":"job_id=a, run_id=b"})"},
        {{404, "Run not found", std::nullopt}, R"({"error":"Run not found"})"},
        {{500, "say \"no\"\nnow", std::nullopt}, R"({"error":"say \"no\"\nnow"})"},
    };
    for (const Case& c : cases) {
        const Response r = error_response(c.error);
        EXPECT_EQ(r.status, c.error.status);
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(r.body, c.body);
    }
}

}  // namespace
}  // namespace quenza::api
