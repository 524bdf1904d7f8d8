// The JSON of run records as the status route answers them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "state/api_json.hpp"
#include "state/run_state.hpp"

namespace quenza::api {
namespace {

// The rows pin both edges of the fixed form: 1e12 is still written out with ".0" while 1e13 turns
// into "1e+13", and 0.000001 stays fixed while 1.5e-7 does not. A positive exponent carries a plus
// sign. NaN and both infinities become null, as JSON has no number for them.
TEST(ApiFloat, FixedBetweenPowersMinusSixAndTwelveSignedExponentOutside) {
    struct Case {
        float value;
        const char* expected;
    };
    // The 33.333336 row is computed in float, so the rounding error of the division and product is
    // part of the expected text.
    const Case cases[] = {
        {100.0f, "100.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {1000.0f / 3000.0f * 100.0f, "33.333336"},
        {2.5e13f, "2.5e+13"},
        {1e13f, "1e+13"},
        {1e12f, "1000000000000.0"},  // power 12: still fixed
        {0.000001f, "0.000001"},
        {1.5e-7f, "1.5e-7"},
        {-4.25e20f, "-4.25e+20"},
        {55555.56f, "55555.56"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const Case& c : cases) {
        // The function writes into the caller's string, so each case needs an empty one for the
        // whole-string comparison.
        std::string out;
        append_api_f32(out, c.value);
        EXPECT_EQ(out, c.expected) << "for " << c.value;
    }
}

// Only the ids and the start time are set; the rest shows the defaults. The end time, duration and
// error must be left out altogether, not written as null.
TEST(RunStateJson, FreshRecordHasEmptyWorkloadsAndNoEndKeys) {
    RunState run;
    run.run_id = "r-1";
    run.job_id = "j-1";
    run.started_at = "2026-01-02T03:04:05.123+00:00";
    EXPECT_EQ(run_state_json(run),
              R"({"runId":"r-1","jobId":"j-1","status":"pending","totalRows":0,"generatedRows":0,)"
              R"("progressPercent":0.0,"workloads":[],"startedAt":"2026-01-02T03:04:05.123+00:00"})");
}

TEST(RunStateJson, EveryKeyInOrderWhenPresent) {
    RunState run;
    run.run_id = "r";
    run.job_id = "j";
    run.status = RunStatus::Failed;
    // This is 2^64 - 1, the largest 64-bit count. It must come out digit for digit; a detour
    // through double would round it to 18446744073709551616.
    run.total_rows = 18446744073709551615ull;
    run.generated_rows = 7;
    run.progress_percent = 12.5f;
    Workload w;
    w.entity_id = "e1";
    w.entity_name = "users";
    w.status = RunStatus::Completed;
    w.rows_generated = 3;
    w.rows_total = 4;
    w.progress_percent = 75.0f;
    w.throughput_rows_per_second = 2.5e13f;
    w.started_at = "s";
    w.completed_at = "c";
    w.error = "e";
    run.workloads.push_back(w);
    run.started_at = "a";
    run.completed_at = "b";
    run.duration_ms = 42;
    run.error = "boom";
    // The whole text is compared, so a change in key order fails here even if the JSON means the
    // same.
    EXPECT_EQ(run_state_json(run),
              R"({"runId":"r","jobId":"j","status":"failed","totalRows":18446744073709551615,"generatedRows":7,)"
              R"("progressPercent":12.5,"workloads":[{"entityId":"e1","entityName":"users","status":"completed",)"
              R"("rowsGenerated":3,"rowsTotal":4,"progressPercent":75.0,"throughputRowsPerSecond":2.5e+13,)"
              R"("startedAt":"s","completedAt":"c","error":"e"}],"startedAt":"a","completedAt":"b",)"
              R"("durationMs":42,"error":"boom"})");
}

TEST(WorkloadJson, AbsentThroughputLeavesKeyOutNonFiniteWritesNull) {
    Workload w;
    w.entity_id = "e";
    w.entity_name = "n";
    std::string absent;
    append_workload_json(absent, w);
    EXPECT_EQ(absent, R"({"entityId":"e","entityName":"n","status":"pending","rowsGenerated":0,"rowsTotal":0,)"
                      R"("progressPercent":0.0})");

    // An optional that holds infinity is still present, so the key stays and its value is null,
    // unlike the empty optional above.
    w.throughput_rows_per_second = std::numeric_limits<float>::infinity();
    std::string infinite;
    append_workload_json(infinite, w);
    EXPECT_NE(infinite.find(R"("throughputRowsPerSecond":null)"), std::string::npos) << infinite;
}

TEST(WorkloadJson, NamesAreEscapedAndUtf8PassesThrough) {
    Workload w;
    w.entity_id = "id";
    w.entity_name = "a\"b\\c\nd\x01 Zürich/";
    std::string out;
    append_workload_json(out, w);
    EXPECT_NE(out.find(R"("entityName":"a\"b\\c\nd\u0001 Zürich/")"), std::string::npos) << out;
}

TEST(FindOrCreateWorkload, MatchesExactIdKeepsFirstNameAppendsInOrder) {
    RunState run;
    Workload& first = find_or_create_workload(run, "e1", "users");
    // Written through the returned reference; the entry added later must start at 0, not at this
    // 10.
    first.rows_total = 10;
    EXPECT_EQ(&find_or_create_workload(run, "e1", "renamed"), &run.workloads[0]);
    EXPECT_EQ(run.workloads[0].entity_name, "users");
    // Ids are compared with case, so "E1" does not match "e1" and a second entry is appended after
    // it.
    find_or_create_workload(run, "E1", "upper");
    ASSERT_EQ(run.workloads.size(), 2u);
    EXPECT_EQ(run.workloads[1].entity_id, "E1");
    EXPECT_EQ(run.workloads[1].status, RunStatus::Pending);
    EXPECT_EQ(run.workloads[1].rows_total, 0u);
    EXPECT_FALSE(run.workloads[1].throughput_rows_per_second.has_value());
}

}  // namespace
}  // namespace quenza::api
