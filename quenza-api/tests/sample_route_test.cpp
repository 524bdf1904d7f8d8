// The sample route: rows of one entity of a stored job, made without a sink.
#include <gtest/gtest.h>

#include <regex>

#include "handlers/sample/sample.hpp"
#include "harness.hpp"
#include "quenza-model/log.hpp"

namespace quenza::api {
namespace {

using testing::Harness;

// Two entities: "users" (id ent-users) and "orders", whose id equals the first one's name.
// The sink kind has no sink, so its runs end at once without writing anything.
std::string two_entity_job(std::string_view user_columns) {
    // This is a fmt pattern, so doubled braces stand for single ones and the two single pairs are
    // filled in: the first with the caller's columns, the second with a fixed constant column.
    // That constant has no value configured, which is why "orders" rows read {"n":null}.
    return fmt::format(R"({{"job":{{"id":"job-s","name":"t","status":"ready","sink":{{"sinkType":"postgresql"}},)"
                       R"("entities":[{{"id":"ent-users","name":"users","tableName":"users","columns":[{}]}},)"
                       R"({{"id":"users","name":"orders","tableName":"orders","columns":[{}]}}],)"
                       R"("createdAt":"","updatedAt":""}}}})",
                       user_columns, R"({"id":"o","name":"n","dataType":"int","generationRule":{"type":"constant"}})");
}

// The first and third columns share the name "id". The sequence starting at 10 therefore never
// shows in a sample, because the null column's value replaces it.
constexpr std::string_view kUserColumns =
    R"({"id":"c1","name":"id","dataType":"int","generationRule":{"type":"sequence","config":{"sequenceStart":10}}},)"
    R"({"id":"c2","name":"tag","dataType":"text","generationRule":{"type":"list","config":{"listValues":["a","b","c"],"listDistribution":"sequential"}}},)"
    R"({"id":"c3","name":"id","dataType":"int","generationRule":{"type":"null"}})";

// GoogleTest builds a new fixture for each test, so every test has its own harness and stored job.
struct SampleFixture : ::testing::Test {
    Harness h;
    void SetUp() override {
        // The job is stored by starting a run; it stays stored after the run.
        const Response r = h.post_json("/api/v1/jobs/datagen/run", two_entity_job(kUserColumns));
        // A fatal failure in SetUp keeps the test body from running against a job that was not
        // stored.
        ASSERT_EQ(r.status, 200u) << r.body;
        // Runs the context until it has no work left, so the started run is over before a test
        // sends its sample requests.
        h.io.run();
    }
};

TEST_F(SampleFixture, RowsFollowTheColumnsAndStartAfreshEachRequest) {
    struct Case {
        const char* target;
        const char* body;
    };
    // The first case takes a, b and c from the sequential list, yet the later ent-users request
    // starts at "a" again: no generator position carries over between requests. The "entity" key
    // repeats the text from the path, so asking by id answers "ent-users" and not the name.
    const Case cases[] = {
        // Two columns named "id": the later value, at the first one's place.
        {"/api/v1/jobs/datagen/job-s/sample/users?limit=3",
         R"({"entity":"users","count":3,"samples":[{"id":null,"tag":"a"},{"id":null,"tag":"b"},{"id":null,"tag":"c"}]})"},
        {"/api/v1/jobs/datagen/job-s/sample/users?limit=0", R"({"entity":"users","count":0,"samples":[]})"},
        // By id: "users" is the first entity's name before it is the second one's id.
        {"/api/v1/jobs/datagen/job-s/sample/ent-users?limit=1&other=x",
         R"({"entity":"ent-users","count":1,"samples":[{"id":null,"tag":"a"}]})"},
        {"/api/v1/jobs/datagen/job-s/sample/orders?limit=2",
         R"({"entity":"orders","count":2,"samples":[{"n":null},{"n":null}]})"},
    };
    for (const Case& c : cases) {
        const Response r = h.get(c.target);
        EXPECT_EQ(r.status, 200u) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
    // Without a limit five rows are made. The comma in the searched text keeps a count such as 50
    // from matching.
    const Response plain = h.get("/api/v1/jobs/datagen/job-s/sample/users");
    EXPECT_NE(plain.body.find(R"("count":5,)"), std::string::npos) << plain.body;
}

TEST_F(SampleFixture, RefusalsAndMisses) {
    struct Case {
        const char* target;
        unsigned status;
        const char* content_type;
        const char* body;  //!< exact, or a prefix when it ends with "..."
    };
    // Two kinds of refusal differ in form: a query that cannot be read answers 400 in plain text,
    // while an unknown job or entity and a limit that reads well but is too large answer with a
    // JSON error. "Users" misses because names are matched with case.
    const Case cases[] = {
        {"/api/v1/jobs/datagen/nojob/sample/users", 404, "application/json", R"({"error":"Job not found: nojob"})"},
        {"/api/v1/jobs/datagen/job-s/sample/Users", 404, "application/json", R"({"error":"Entity not found: Users"})"},
        {"/api/v1/jobs/datagen/job-s/sample/users?limit=1&limit=2", 400, "text/plain; charset=utf-8",
         "Failed to deserialize query string: duplicate field `limit`"},
        {"/api/v1/jobs/datagen/job-s/sample/users?limit=abc", 400, "text/plain; charset=utf-8",
         "Failed to deserialize query string: ..."},
        {"/api/v1/jobs/datagen/job-s/sample/users?limit=-1", 400, "text/plain; charset=utf-8",
         "Failed to deserialize query string: ..."},
        {"/api/v1/jobs/datagen/job-s/sample/users?limit=1.5", 400, "text/plain; charset=utf-8",
         "Failed to deserialize query string: ..."},
        {"/api/v1/jobs/datagen/job-s/sample/users?limit=", 400, "text/plain; charset=utf-8",
         "Failed to deserialize query string: ..."},
        {"/api/v1/jobs/datagen/job-s/sample/users?limit=10001", 400, "application/json",
         R"({"error":"Sample limit 10001 is too large: at most 10000 rows"})"},
    };
    for (const Case& c : cases) {
        const Response r = h.get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.header("content-type"), c.content_type) << c.target;
        const std::string_view expected = c.body;
        // Drops the three dots and compares only what precedes them, so the reason given after the
        // fixed prefix is left open.
        if (expected.ends_with("..."))
            EXPECT_TRUE(r.body.starts_with(expected.substr(0, expected.size() - 3))) << c.target << ": " << r.body;
        else EXPECT_EQ(r.body, expected) << c.target;
    }
    // The bound is inclusive: 10000 rows pass, 10001 was refused above.
    EXPECT_EQ(h.get("/api/v1/jobs/datagen/job-s/sample/users?limit=10000").status, 200u);
}

// The stage at which a generator fails decides the answer. An empty list can be built and fails
// only when a value is drawn, so the error text takes that cell's place and the other column keeps
// its value. A faker rule without a method fails while being built, which fails the whole request.
TEST(SampleRoute, GeneratorFailuresBuildingIs500GeneratingIsInline) {
    Harness h;
    const std::string columns =
        R"({"id":"c1","name":"ok","dataType":"int","generationRule":{"type":"constant"}},)"
        R"({"id":"c2","name":"bad","dataType":"text","generationRule":{"type":"list","config":{"listValues":[]}}})";
    ASSERT_EQ(h.post_json("/api/v1/jobs/datagen/run", two_entity_job(columns)).status, 200u);
    h.io.run();
    EXPECT_EQ(
        h.get("/api/v1/jobs/datagen/job-s/sample/users?limit=1").body,
        R"({"entity":"users","count":1,"samples":[{"ok":null,"bad":"[Error: Missing configuration: List generator has no values]"}]})");

    // A separate harness keeps this job apart from the first one, which has the same id "job-s".
    Harness broken;
    const std::string unbuildable = R"({"id":"c1","name":"who","dataType":"text","generationRule":{"type":"faker"}})";
    // Starting the run answers 200 even though a generator of the job cannot be built; the sample
    // request is what reports it.
    ASSERT_EQ(broken.post_json("/api/v1/jobs/datagen/run", two_entity_job(unbuildable)).status, 200u);
    broken.io.run();
    // Capturing starts after the run, so messages logged while the job was stored and run do not
    // enter the count checked below.
    log::Capture capture(log::Level::Info);
    // Even with limit 0 the generators are built.
    const Response r = broken.get("/api/v1/jobs/datagen/job-s/sample/users?limit=0");
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(
        r.body,
        R"({"error":"Failed to create generator for who: Missing configuration: faker_method is required for faker type"})");
    EXPECT_TRUE(capture.contains(log::Level::Info, "quenza_api::handlers::sample",
                                 "Generating 0 sample records for entity 'users' in job 'job-s'"));
    // Must be an ASSERT: the next statement reads element 0, which does not exist if nothing was
    // logged.
    ASSERT_EQ(capture.messages("http::request").size(), 1u);
    EXPECT_TRUE(capture.messages("http::request")[0].starts_with(
        "response failed classification=Status code: 500 Internal Server Error"));
}

// Reading the query is tested apart from the route. The cap of 10000 plays no part here: 2^64 - 1
// is accepted, and one more is refused instead of wrapping round to 0.
TEST(SampleLimit, QueryReading) {
    struct Case {
        const char* query;
        std::optional<std::uint64_t> limit;
        bool ok;
    };
    // An absent limit is a success without a value, whereas "limit" with nothing after it is a
    // failure. Values are percent-decoded first, so %37 reads as the digit 7. A repeated limit is
    // refused even when both values agree.
    const Case cases[] = {
        {"", std::nullopt, true},
        {"other=1", std::nullopt, true},
        {"limit=7", 7, true},
        {"a=b&limit=%37", 7, true},
        {"limit=18446744073709551615", 18446744073709551615ull, true},
        {"limit=18446744073709551616", std::nullopt, false},
        {"limit=+1", std::nullopt, false},
        {"limit", std::nullopt, false},
        {"limit=1&limit=1", std::nullopt, false},
        // Other keys are ignored, whatever they hold.
        {"limit=2&x=%FF", 2, true},
        {"%FF=1&limit=3", 3, true},
        {"limit=%FF", std::nullopt, false},
    };
    for (const Case& c : cases) {
        auto r = read_sample_limit(c.query);
        EXPECT_EQ(r.ok(), c.ok) << c.query;
        // The result is dereferenced only when it holds a value; a mismatch in success has already
        // been reported by the check above.
        if (r.ok() && c.ok) {
            EXPECT_EQ(*r, c.limit) << c.query;
        }
    }
}

}  // namespace
}  // namespace quenza::api
