// The start-run, status and cancel routes, with the run task and its listener.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>

#include "harness.hpp"
#include "http/json_body.hpp"
#include "quenza-model/log.hpp"
#include "quenza-sink/factory.hpp"

namespace quenza::api {
namespace {

using bhttp::verb;
using testing::Harness;
using testing::job_body;
using testing::kSequenceColumn;
using testing::TempDir;

// Drives the start, status and cancel routes through the harness, where work posted to the
// io_context advances only when a test runs it. A start request answers with a run id, and that id
// is the key for the status route, the cancel route and ApiState::copy_run. Tests that drain io
// under the quick settings see the record disappear. Tests that inspect a finished record retain
// it for an hour instead, step io with run_until_final and then stop it.
std::string run_id_of(const Response& r) {
    static const std::regex answer(R"re(\{"jobId":"[^"]*","runId":"([0-9a-f-]{36})","status":"running"\})re");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(r.body, m, answer)) << r.body;
    // A body that does not match is recorded as a failure but does not end the test; m is then
    // empty and the caller gets an empty id. On a match m[0] is the whole body and m[1] the id.
    // str() copies the text, which matters because m points into r.body and callers pass a
    // temporary response.
    return m.size() > 1 ? m[1].str() : std::string();
}

std::string read_file(const std::filesystem::path& p) {
    // A file that cannot be opened yields an empty string, not an error, so a missing output file
    // shows up as a mismatch in the caller's comparison.
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(StartRun, RefusedBodiesGetTheirPlainTextAnswers) {
    Harness h;
    TempDir dir;
    const std::string valid = job_body("j", kSequenceColumn, dir.path);
    struct Case {
        const char* name;
        std::string content_type;
        std::string body;
        unsigned status;
        std::string prefix;
    };
    // The statuses separate the stages: 415 for the media type, 400 for text that is not one JSON
    // value, 422 for valid JSON of the wrong shape, 413 for size. The last body is one byte over
    // the limit and consists of blanks, which would not parse either, so its 413 shows that the
    // size is judged before the syntax. Only the start of each answer is compared.
    const Case cases[] = {
        {"no content type", "", valid, 415, "Expected request with `Content-Type: application/json`"},
        {"text/plain", "text/plain", valid, 415, "Expected request with `Content-Type: application/json`"},
        {"not json", "application/json", "{", 400, "Failed to parse the request body as JSON: EOF while parsing"},
        {"trailing", "application/json", valid + " x", 400,
         "Failed to parse the request body as JSON: trailing characters"},
        {"empty object", "application/json", "{}", 422,
         "Failed to deserialize the JSON body into the target type: missing field `job`"},
        {"negative count", "application/json", job_body("j", kSequenceColumn, dir.path, R"({"users": -5})"), 422,
         "Failed to deserialize the JSON body into the target type: volumes.users: invalid value: integer `-5`"},
        {"too large", "application/json", std::string(kJsonBodyLimit + 1, ' '), 413,
         "Failed to buffer the request body"},
    };
    // The capture has to exist before the first request, because the check after the loop covers
    // what all the requests logged.
    log::Capture capture(log::Level::Info);
    for (const Case& c : cases) {
        const Response r = h.call(Request::make(verb::post, "/api/v1/jobs/datagen/run", c.body, c.content_type));
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        EXPECT_EQ(r.header("content-type"), kTextType) << c.name;
        EXPECT_TRUE(r.body.starts_with(c.prefix)) << c.name << ": " << r.body;
    }
    // Nothing was stored and no handler line was written.
    EXPECT_TRUE(capture.messages("quenza_api::handlers::jobs").empty());
    // The acceptable body carries the job id "j" and an entity "users", so a job stored by mistake
    // from one of the refused requests would be found here.
    EXPECT_EQ(h.get("/api/v1/jobs/datagen/j/sample/users").status, 404u);
}

TEST(StartRun, JsonMediaTypesAreAccepted) {
    for (const char* type :
         {"application/json", "application/json; charset=utf-8", "Application/JSON", "application/vnd.api+json"}) {
        // Each media type gets its own server state and directory, so no case can pass on what an
        // earlier one stored.
        Harness h;
        TempDir dir;
        const Response r = h.call(
            Request::make(verb::post, "/api/v1/jobs/datagen/run", job_body("j", kSequenceColumn, dir.path), type));
        EXPECT_EQ(r.status, 200u) << type << ": " << r.body;
        // Locals are destroyed in reverse order, dir before h, so the run is brought to its end
        // here while its output directory is still held.
        h.io.run();
    }
}

TEST(StartRun, AnswersRunningStoresPendingAndTheListenerCompletesTheRecord) {
    Harness h;
    TempDir dir;
    const Response started = h.post_json("/api/v1/jobs/datagen/run", job_body("job-7", kSequenceColumn, dir.path));
    ASSERT_EQ(started.status, 200u);
    EXPECT_EQ(started.header("content-type"), "application/json");
    const std::string run_id = run_id_of(started);

    // Nothing has run yet: the record is pending, with a start time and no workloads.
    const Response pending = h.get("/api/v1/jobs/datagen/run/job-7/" + run_id);
    EXPECT_EQ(pending.status, 200u);
    // A pattern is needed because the start time varies. The run id can be spliced in unescaped,
    // since hex digits and hyphens have no special meaning outside brackets.
    const std::regex pending_body("\\{\"runId\":\"" + run_id +
                                  R"(","jobId":"job-7","status":"pending","totalRows":0,"generatedRows":0,)"
                                  R"("progressPercent":0.0,"workloads":\[\],"startedAt":"[0-9T:.-]+\+00:00"\})");
    EXPECT_TRUE(std::regex_match(pending.body, pending_body)) << pending.body;

    h.io.run();  // the run, its listener and (with zero delays) both clean-ups

    const std::string csv = read_file(dir.path / "users.csv");
    // The default volume is 3 rows and the sequence starts at 7, which gives 7, 8 and 9 under the
    // header line.
    EXPECT_EQ(csv, "id\n7\n8\n9\n");
    // The record was kept for the retention time (zero here) and is gone.
    EXPECT_EQ(h.get("/api/v1/jobs/datagen/run/job-7/" + run_id).status, 404u);
}

// Runs the server's tasks until the run's record is final (the listener has applied
// the final event); timers still pending, such as the record's retention, stay so.
void run_until_final(Harness& h, const std::string& run_id) {
    // run_one() waits for one handler and runs it; io counts as stopped once it has no work left.
    // The cap bounds the number of handlers. Leaving the loop either way reports nothing, so
    // callers must check the record themselves.
    for (int i = 0; i < 100000 && !h.io.stopped(); ++i) {
        h.io.run_one();
        // The record is looked up after each handler because any of them may be the one that
        // applies the final event. An empty result does not end the loop.
        auto run = h.state->copy_run(run_id);
        if (run && is_final(run->status)) return;
    }
}

TEST(StartRun, RecordReadsCompletedWhileRetained) {
    // An hour of retention keeps the finished record readable for the checks below; the zero
    // retention of the quick settings would let it be removed.
    testing::Harness h(ApiSettings{std::chrono::hours(1), std::chrono::seconds(15)});
    TempDir dir;
    const std::string run_id = run_id_of(
        h.post_json("/api/v1/jobs/datagen/run", job_body("job-7", kSequenceColumn, dir.path, R"({"users": 2500})")));
    run_until_final(h, run_id);
    const auto run = h.state->copy_run(run_id);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->status, RunStatus::Completed);
    EXPECT_EQ(run->total_rows, 2500u);
    EXPECT_EQ(run->generated_rows, 2500u);
    EXPECT_EQ(run->progress_percent, 100.0f);
    EXPECT_TRUE(run->duration_ms.has_value());
    EXPECT_TRUE(run->completed_at.has_value());
    ASSERT_EQ(run->workloads.size(), 1u);
    EXPECT_EQ(run->workloads[0].entity_id, "ent-users");
    EXPECT_EQ(run->workloads[0].status, RunStatus::Completed);
    // A wrong job id in the path still finds the run.
    const Response status = h.get("/api/v1/jobs/datagen/run/other-job/" + run_id);
    EXPECT_EQ(status.status, 200u);
    EXPECT_NE(status.body.find(R"("jobId":"job-7","status":"completed")"), std::string::npos) << status.body;
    // The retention timer is still pending, so running io to its natural end would take the whole
    // hour.
    h.io.stop();
}

TEST(StartRun, ListenerThatFellFarBehindStillRecordsEveryEntity) {
    // A progress event per row, and a sink factory that says when the run is under way.
    engine::ExecutorSettings fine = testing::quick_engine_settings();
    fine.rows_per_batch = 1;
    fine.progress_interval = 1;
    // The flag is shared because the factory is copied into the executor's settings and must not
    // outlive what it points to. It is atomic because the sink may be created on a run thread
    // while the test thread polls.
    auto sink_made = std::make_shared<std::atomic<bool>>(false);
    fine.sink_factory = [sink_made](SinkConfig config) {
        sink_made->store(true);
        return sink::create_sink(std::move(config));
    };
    Harness h(ApiSettings{std::chrono::hours(1), std::chrono::seconds(15)}, {}, fine);
    TempDir dir;
    // fmt turns doubled braces into literal ones. The four remaining placeholders take the
    // directory first and then the same column text once per entity.
    const std::string body =
        fmt::format(R"({{"job":{{"id":"busy","name":"t","status":"ready","createdAt":"","updatedAt":"",)"
                    R"("sink":{{"sinkType":"csv","outputDirectory":"{}"}},"entities":[)"
                    R"({{"id":"e-users","name":"users","tableName":"users","columns":[{}]}},)"
                    R"({{"id":"e-orders","name":"orders","tableName":"orders","columns":[{}]}},)"
                    R"({{"id":"e-shops","name":"shops","tableName":"shops","columns":[{}]}}]}},)"
                    R"("volumes":{{"users":2000,"orders":1500,"shops":3}}}})",
                    dir.path.string(), kSequenceColumn, kSequenceColumn, kSequenceColumn);
    const std::string run_id = run_id_of(h.post_json("/api/v1/jobs/datagen/run", body));

    // The run task subscribes, spawns the listener and starts the run; from then on nothing
    // runs the listener until the run has sent all of its 3500 and more events.
    while (!sink_made->load()) h.io.run_one();
    while (h.executor->running_runs() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The run has ended by now, so the listener works through its whole backlog here, on the test
    // thread.
    run_until_final(h, run_id);

    const auto run = h.state->copy_run(run_id);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->status, RunStatus::Completed);
    // 2000 + 1500 + 3 = 3503. Both totals must be exact, however late the listener handled the
    // events.
    EXPECT_EQ(run->total_rows, 3503u);
    EXPECT_EQ(run->generated_rows, 3503u);
    EXPECT_EQ(run->progress_percent, 100.0f);
    // The order is that of the entities in the job body, because workloads are compared by index.
    // The size check below is fatal since the loop would otherwise read past a shorter list.
    const std::pair<const char*, std::uint64_t> entities[] = {{"e-users", 2000}, {"e-orders", 1500}, {"e-shops", 3}};
    ASSERT_EQ(run->workloads.size(), std::size(entities));
    for (std::size_t i = 0; i < std::size(entities); ++i) {
        const Workload& w = run->workloads[i];
        SCOPED_TRACE(w.entity_id);
        EXPECT_EQ(w.entity_id, entities[i].first);
        EXPECT_EQ(w.status, RunStatus::Completed);
        EXPECT_EQ(w.rows_generated, entities[i].second);
        EXPECT_EQ(w.rows_total, entities[i].second);
        EXPECT_EQ(w.progress_percent, 100.0f);
        EXPECT_TRUE(w.started_at.has_value());
        EXPECT_TRUE(w.completed_at.has_value());
    }
    h.io.stop();
}

TEST(StartRun, SameJobTwiceGivesTwoRunsAndTheSecondJobReplacesTheFirst) {
    Harness h;
    TempDir a, b;
    const std::string first =
        run_id_of(h.post_json("/api/v1/jobs/datagen/run", job_body("same", kSequenceColumn, a.path)));
    // The start value differs from the 7 of the first job, so a sampled row tells which of the two
    // jobs is stored.
    const std::string second_column =
        R"({"id":"c1","name":"id","dataType":"int","generationRule":{"type":"sequence","config":{"sequenceStart":100}}})";
    const std::string second =
        run_id_of(h.post_json("/api/v1/jobs/datagen/run", job_body("same", second_column, b.path)));
    EXPECT_NE(first, second);
    const Response sample = h.get("/api/v1/jobs/datagen/same/sample/users?limit=1");
    // A value of 7 would mean that the first job was still in place. The sample is taken before io
    // has run, so it comes from the stored job and not from any output file.
    EXPECT_EQ(sample.body, R"({"entity":"users","count":1,"samples":[{"id":100}]})");
    h.io.run();
}

TEST(CancelRun, AnswersWhileTheEngineKnowsTheRun) {
    Harness h;
    TempDir dir;
    const Response unknown = h.call(Request::make(verb::post, "/api/v1/jobs/datagen/run/j/nope/cancel"));
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(unknown.body, R"({"error":"Run not found or already completed"})");

    const std::string run_id =
        run_id_of(h.post_json("/api/v1/jobs/datagen/run", job_body("job-c", kSequenceColumn, dir.path)));
    // io does not run between the two requests, so the engine still knows the run and the repeated
    // cancel gets the same answer. The run id alone selects the run: it belongs to "job-c", while
    // the answer merely echoes the job id from the path.
    for (int i = 0; i < 2; ++i) {
        const Response r =
            h.call(Request::make(verb::post, "/api/v1/jobs/datagen/run/wrong-job/" + run_id + "/cancel"));
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.body, R"({"status":"cancelled","job_id":"wrong-job","run_id":")" + run_id + "\"}");
    }
    h.io.run();
    // Cancelled before its first entity; the engine has since forgotten the run.
    EXPECT_EQ(h.call(Request::make(verb::post, "/api/v1/jobs/datagen/run/j/" + run_id + "/cancel")).status, 404u);
    // The cancel requests came before any task had run, so the run must notice them before it
    // creates the entity's file.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "users.csv"));
}

}  // namespace
}  // namespace quenza::api
