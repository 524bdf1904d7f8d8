// One run of a job: events, ordering, targets, failures, cancellation.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "quenza-engine/job_executor.hpp"
#include "quenza-fake/generator.hpp"
#include "quenza-model/log.hpp"
#include "quenza-test/temp_dir.hpp"
#include "test_sinks.hpp"

namespace quenza::engine {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Log target the captured lines are filtered by, so that lines from other components don't disturb
// the exact comparisons.
constexpr std::string_view kTarget = "quenza_engine::executor";

// The text a run reports for a column the generator factory refuses.
std::string unbuildable_text() {
    // Asks the generator factory for the same refusal the run will meet, so the tests follow its
    // wording and pin only the prefix.
    auto refused = fake::generator_for_rule(unbuildable_column("x").generation_rule);
    EXPECT_FALSE(refused.ok());
    return "Generator error: " + refused.error().message();
}

// Column 0 of every row the sink was handed, in arrival order.
std::vector<std::uint64_t> first_column(const std::vector<SeenBatch>& batches, bool written_only = false) {
    // Needs a first column that holds unsigned numbers, as sequence_column gives; a null or a row
    // without columns would not do.
    std::vector<std::uint64_t> out;
    for (const SeenBatch& b : batches) {
        // A batch whose write returned an error is still in the list with written unset, so
        // callers choose between rows handed over and rows stored.
        if (written_only && !b.written) continue;
        for (std::size_t i = 0; i < b.records.size(); ++i) out.push_back(b.records.row(i)[0].as_u64());
    }
    return out;
}

class ExecuteTest : public ::testing::Test {
protected:
    // The outcome of one run: what execute returned, and the events as text in the order they were
    // sent.
    struct Run {
        ExecuteResult result;
        std::vector<std::string> events;
    };

    // Replaces any earlier executor and builds its sink factory from the current sink state. A
    // test that swaps in a new sink has to call this again before running, or the run would not
    // use the new state.
    JobExecutor& executor(ExecutorSettings s = {}) {
        s.sink_factory = sink_factory_for(sink);
        executor_ = std::make_unique<JobExecutor>(io.get_executor(), std::move(s));
        return *executor_;
    }

    //! Registers, subscribes, executes and collects the run's events.
    Run run(const DataGenJob& job, const VolumeMap& volumes = {}, bool cancel_first = false) {
        // Only fills in a default, so a test that prepared its own executor or settings keeps
        // them.
        if (!executor_) executor();
        // The order matters: the run id is registered before anything refers to it, and the
        // subscription comes before execute, because a receiver gets only what is sent after it
        // subscribed and would miss the start event.
        executor_->register_run("run-1");
        auto rx = executor_->subscribe_progress("run-1");
        if (cancel_first) {
            EXPECT_TRUE(executor_->cancel("run-1"));
        }
        // execute returns when the run is over, so the drain on the next line sees the complete
        // list of events.
        auto result = executor_->execute(job, "run-1", volumes);
        return Run{std::move(result), drain(*rx)};
    }

    boost::asio::io_context io;  // never run here: clean-up timers stay pending
    std::shared_ptr<TestSinkState> sink = std::make_shared<TestSinkState>();
    std::unique_ptr<JobExecutor> executor_;
};

TEST_F(ExecuteTest, EntityOf2500RowsSendsThreeBatchesWithProgressAfterEach) {
    // 2,500 rows at the default batch size of 1,000 make batches of 1,000, 1,000 and 500, and thus
    // progress at 40, 80 and 100 percent.
    auto r = run(job_of({entity("u1", "users", {sequence_column("id")}, 2500)}));

    EXPECT_THAT(r.events, ElementsAre("start job-1 run-1 total=2500", "entity_start u1 users target=2500",
                                      "progress u1 users 1000/2500 40.0%", "progress u1 users 2000/2500 80.0%",
                                      "progress u1 users 2500/2500 100.0%", "entity_complete u1 users rows=2500",
                                      "complete job-1 run-1 rows=2500 entities=1"));
    ASSERT_TRUE(r.result.ok());
    const ExecutionResult& res = *r.result;
    EXPECT_EQ(res.status, RunStatus::Completed);
    EXPECT_EQ(res.total_rows, 2500u);
    EXPECT_EQ(res.rows_written, 2500u);
    EXPECT_EQ(res.run_id, "run-1");
    EXPECT_EQ(res.job_id, "job-1");
    EXPECT_FALSE(res.error);
    ASSERT_EQ(res.workloads.size(), 1u);
    const Workload& w = res.workloads[0];
    EXPECT_EQ(w.entity_id, "u1");
    EXPECT_EQ(w.entity_name, "users");
    EXPECT_EQ(w.status, RunStatus::Completed);
    EXPECT_EQ(w.rows_generated, 2500u);
    EXPECT_EQ(w.rows_total, 2500u);
    EXPECT_EQ(w.progress_percent, 100.0f);
    EXPECT_TRUE(w.started_at && w.completed_at);
    EXPECT_FALSE(w.error);

    auto batches = sink->batches();
    std::vector<std::size_t> sizes;
    for (const SeenBatch& b : batches) {
        EXPECT_EQ(b.entity_name, "users");
        sizes.push_back(b.records.size());
    }
    // More than one writer may take batches, so their arrival order is not fixed. Sizes and ids
    // are sorted before they are compared, while the events above are compared in order.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_THAT(sizes, ElementsAre(500u, 1000u, 1000u));
    auto ids = first_column(batches);
    std::sort(ids.begin(), ids.end());
    std::vector<std::uint64_t> expected(2500);
    std::iota(expected.begin(), expected.end(), 1u);
    // Comparing with 1 to 2,500 shows in one step that no row was lost, doubled or generated out
    // of the sequence's range.
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(sink->initialize_calls(), 1);
    EXPECT_EQ(sink->finalize_calls(), 1);
    // Finalizing has to wait for every writer; a write that came later would go to a sink already
    // finished.
    EXPECT_EQ(sink->writes_after_finalize(), 0);
}

TEST_F(ExecuteTest, EntitiesRunInGenerationOrderWhilePlanLogsKeepDeclarationOrder) {
    // Debug level is needed, since the plan lines are compared in full and the password must be
    // absent from even the most detailed output.
    log::Capture capture(log::Level::Debug);
    // The last argument is the generation order: A has 2, B and C have 1. So B and C run first, in
    // their declared order because they tie, and A runs last.
    DataGenJob job = job_of(
        {entity("a", "A", {sequence_column("id")}, 1, 2),
         entity("b", "B",
                {sequence_column("c1"), sequence_column("c2"), null_column("c3"), null_column("c4"), null_column("c5")},
                1, 1),
         entity("c", "C", {}, 1, 1)});
    // A recognizable value to search the captured log for at the end of the test.
    job.sink.password = "hunter2";
    auto r = run(job);

    EXPECT_THAT(r.events,
                ElementsAre("start job-1 run-1 total=3", "entity_start b B target=1", "progress b B 1/1 100.0%",
                            "entity_complete b B rows=1", "entity_start c C target=1", "progress c C 1/1 100.0%",
                            "entity_complete c C rows=1", "entity_start a A target=1", "progress a A 1/1 100.0%",
                            "entity_complete a A rows=1", "complete job-1 run-1 rows=3 entities=3"));
    auto messages = capture.messages(kTarget);
    // Guards the begin() + 10 below, which would run past the end of a shorter list.
    ASSERT_GE(messages.size(), 10u);
    // B has five columns but only c1 to c3 are listed: the plan stops after three columns of an
    // entity, while the count still says 5.
    EXPECT_THAT(std::vector<std::string>(messages.begin(), messages.begin() + 10),
                ElementsAre("Starting execution: job=job-1, run=run-1", "Job has 3 entities",
                            "Entity 'A' (table: A_table): 1 columns", "  Column 'id': type=integer, rule=Sequence",
                            "Entity 'B' (table: B_table): 5 columns", "  Column 'c1': type=integer, rule=Sequence",
                            "  Column 'c2': type=integer, rule=Sequence", "  Column 'c3': type=text, rule=Null",
                            "Entity 'C' (table: C_table): 0 columns", "Sink config: " + sink_config_debug(job.sink)));
    EXPECT_THAT(messages, ::testing::Contains("Generating 1 rows for entity 'B'"));
    // Compared by its beginning only, because the duration at the end differs from run to run.
    EXPECT_THAT(messages.back(),
                ::testing::StartsWith("Execution complete: job=job-1, run=run-1, status=Completed, rows=3, duration="));
    for (const auto& line : capture.lines()) EXPECT_THAT(line.message, ::testing::Not(HasSubstr("hunter2")));
    ASSERT_TRUE(r.result.ok());
    // Workloads follow the order in which entities ran, not the order in which the job declares
    // them.
    EXPECT_EQ(r.result->workloads[0].entity_id, "b");
    EXPECT_EQ(r.result->workloads[2].entity_id, "a");
}

TEST_F(ExecuteTest, TargetComesFromVolumesByNameThenOverrideThenDefault) {
    struct Case {
        const char* what;
        VolumeMap volumes;
        std::optional<std::uint64_t> override_rows;
        std::uint64_t expected;
    };
    // Volumes are looked up by entity name. With u1 as the key the entry finds nothing, so the
    // override of 3 applies. A volume of 0 is a real target and must not be taken for a missing
    // entry.
    const Case cases[] = {
        {"volume by name beats the override", {{"users", 7}}, 3, 7},
        {"a key equal to the id is ignored", {{"u1", 7}}, 3, 3},
        {"no entry and no override gives 1000", {{"other", 7}}, std::nullopt, 1000},
        {"empty volumes use the override", {}, 5, 5},
        {"a volume of zero is a target of zero", {{"users", 0}}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh sink state for each case, so that the row count at the end covers this case
        // alone.
        sink = std::make_shared<TestSinkState>();
        executor();
        auto r = run(job_of({entity("u1", "users", {sequence_column("id")}, c.override_rows)}), c.volumes);
        ASSERT_GE(r.events.size(), 2u);
        EXPECT_EQ(r.events[0], fmt::format("start job-1 run-1 total={}", c.expected));
        EXPECT_EQ(r.events[1], fmt::format("entity_start u1 users target={}", c.expected));
        // Checks the rows that reached the sink as well, so the target is not merely announced in
        // the events.
        EXPECT_EQ(first_column(sink->batches()).size(), c.expected);
    }
}

TEST_F(ExecuteTest, TotalOfTargetsSaturatesInsteadOfWrapping) {
    // The first entity fails before generating, so nothing near these counts is built.
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() - 1;
    // The sum would be the maximum minus 1 plus 5, which wraps around to 3 in 64 bits. The start
    // event is sent before any generation, so it shows the total even though the first entity then
    // fails.
    auto r = run(job_of({entity("a", "A", {unbuildable_column("x")}, huge), entity("b", "B", {}, 5)}));
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events[0], fmt::format("start job-1 run-1 total={}", std::numeric_limits<std::uint64_t>::max()));
}

TEST_F(ExecuteTest, FailingMiddleEntityStopsTheRunButFinalizesEarlierRows) {
    log::Capture capture(log::Level::Debug);
    // Targets of 2, 4 and 8 make the total of 14 unambiguous: it includes C, which is never
    // started.
    auto r = run(job_of({entity("a", "A", {sequence_column("id")}, 2), entity("b", "B", {unbuildable_column("x")}, 4),
                         entity("c", "C", {sequence_column("id")}, 8)}));
    const std::string text = unbuildable_text();

    EXPECT_THAT(r.events, ElementsAre("start job-1 run-1 total=14", "entity_start a A target=2",
                                      "progress a A 2/2 100.0%", "entity_complete a A rows=2",
                                      "entity_start b B target=4", "error job-1 run-1 entity=b " + text));
    // A failure while generating still gives an ok result that carries the Failed status, so the
    // caller can see the rows and workloads reached so far.
    ASSERT_TRUE(r.result.ok());
    EXPECT_EQ(r.result->status, RunStatus::Failed);
    EXPECT_EQ(r.result->error, text);
    EXPECT_EQ(r.result->total_rows, 2u);
    // A workload appears when its entity starts, so C has none. B's stays at Running because
    // nothing completes it; the failure is told by the run's status and error.
    ASSERT_EQ(r.result->workloads.size(), 2u);
    EXPECT_EQ(r.result->workloads[0].status, RunStatus::Completed);
    EXPECT_EQ(r.result->workloads[1].status, RunStatus::Running);
    EXPECT_EQ(r.result->workloads[1].rows_generated, 0u);
    EXPECT_TRUE(capture.contains(log::Level::Error, kTarget, "Entity generation failed: " + text));
    EXPECT_EQ(first_column(sink->batches()), (std::vector<std::uint64_t>{1, 2}));
    // The rows of A are already in the sink, so it must be finalized despite the failure.
    EXPECT_EQ(sink->finalize_calls(), 1);
}

TEST_F(ExecuteTest, CancelBeforeTheFirstEntityStillFinalizesTheSink) {
    // The cancel is placed between registering and executing. The run still sends its start event,
    // then stops before A, which therefore has neither events nor a workload.
    auto r = run(job_of({entity("a", "A", {sequence_column("id")}, 5)}), {}, /*cancel_first=*/true);

    EXPECT_THAT(r.events, ElementsAre("start job-1 run-1 total=5", "cancelled job-1 run-1"));
    ASSERT_TRUE(r.result.ok());
    EXPECT_EQ(r.result->status, RunStatus::Cancelled);
    EXPECT_TRUE(r.result->workloads.empty());
    EXPECT_TRUE(sink->batches().empty());
    EXPECT_EQ(sink->finalize_calls(), 1);
}

// Cancels the run from inside the first write of `entity_name`; with one
// writer and one queued batch, generation is then at most two batches ahead.
TestSinkState::WriteHook cancel_on_first_write_of(JobExecutor*& executor, std::string entity_name) {
    // A once_flag can't be copied, but the hook is a copyable function object, so the flag is
    // shared through a pointer.
    auto done = std::make_shared<std::once_flag>();
    // Holds a reference to the caller's pointer, so that variable must stay alive until the run is
    // over.
    return [&executor, entity_name, done](std::string_view entity, const RecordBatch&, std::uint64_t) {
        // Later writes of the same entity come through here too; only the first one cancels. The
        // id is the one that run() registers.
        if (entity == entity_name) std::call_once(*done, [&] { executor->cancel("run-1"); });
        // No error: the write that triggers the cancel succeeds itself, so cancelling alone loses
        // no batch.
        return std::optional<SinkError>();
    };
}

TEST_F(ExecuteTest, CancelDuringAnEntityEndsItEarlyAndSkipsTheRest) {
    struct Case {
        const char* what;
        bool last_entity;  // the cancelled entity is the last one of the run
    };
    for (const Case c : {Case{"middle entity", false}, Case{"last entity", true}}) {
        SCOPED_TRACE(c.what);
        sink = std::make_shared<TestSinkState>();
        // One writer, one queued batch and ten rows a batch keep generation close behind writing,
        // which gives the row bounds below.
        ExecutorSettings settings = small_settings(1, 1, 10);
        settings.column_threads = 2;  // B's two columns are filled by two threads
        JobExecutor* ex = &executor(settings);
        sink->write_hook = cancel_on_first_write_of(ex, "B");
        std::vector<DomainEntity> entities = {entity("a", "A", {sequence_column("id")}, 20),
                                              entity("b", "B", {sequence_column("id"), null_column("note")}, 1000)};
        if (!c.last_entity) entities.push_back(entity("c", "C", {sequence_column("id")}, 10));
        auto r = run(job_of(std::move(entities)));

        ASSERT_TRUE(r.result.ok());
        EXPECT_EQ(r.result->status, RunStatus::Cancelled);
        // A runs first and completes with 20 rows, so whatever goes beyond those belongs to B.
        const std::size_t b_rows = first_column(sink->batches()).size() - 20;
        // At least the batch whose write cancelled the run is there. At most there are three: the
        // one being written, one in the queue and one that generation had in hand, so 30 rows.
        EXPECT_GE(b_rows, 10u);
        EXPECT_LE(b_rows, 30u);
        ASSERT_GE(r.events.size(), 2u);
        EXPECT_EQ(r.events[r.events.size() - 2], fmt::format("entity_complete b B rows={}", b_rows));
        EXPECT_EQ(r.events.back(), "cancelled job-1 run-1");
        // The spaces make this match the entity name C as a word of an event, and not a letter
        // inside another word.
        for (const std::string& e : r.events) EXPECT_THAT(e, ::testing::Not(HasSubstr(" C ")));
        EXPECT_EQ(r.result->total_rows, 20u + b_rows);
        ASSERT_EQ(r.result->workloads.size(), 2u);
        // The cancelled entity is closed as completed at 100 percent with the rows it reached.
        // Only the status of the run tells that it was cut short.
        EXPECT_EQ(r.result->workloads[1].status, RunStatus::Completed);
        EXPECT_EQ(r.result->workloads[1].progress_percent, 100.0f);
        EXPECT_EQ(r.result->workloads[1].rows_generated, b_rows);
        // Finalized once also when the cancel comes in the middle of an entity, since A and part
        // of B are already written.
        EXPECT_EQ(sink->finalize_calls(), 1);
    }
}

// A cancelled run tells its end once its sink has finished, as a completed one does:
// cancelled when the sink finished, else the sink's error without an entity, and the
// run fails. The entities keep what they reached: the cancelled one ends completed.
TEST_F(ExecuteTest, CancelledRunTellsItsEndOnceItsSinkHasFinished) {
    struct Case {
        const char* what;
        std::optional<SinkError> finalize_error;
        bool lose_batches;  // every write of B fails
        RunStatus status;
        std::optional<std::string> error;
        std::string end;
    };
    // The sink's error outranks the cancel in both failing cases: one comes from finalizing, the
    // other from writes lost earlier although finalizing itself succeeds. Neither belongs to an
    // entity, hence entity=-.
    const Case cases[] = {
        {"the sink finishes", std::nullopt, false, RunStatus::Cancelled, std::nullopt, "cancelled job-1 run-1"},
        {"the sink cannot finish", SinkError::file_error("Is a directory"), false, RunStatus::Failed,
         "File error: Is a directory", "error job-1 run-1 entity=- File error: Is a directory"},
        {"batches were lost", std::nullopt, true, RunStatus::Failed, "Write failed: disk full",
         "error job-1 run-1 entity=- Write failed: disk full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink = std::make_shared<TestSinkState>();
        sink->finalize_error = c.finalize_error;
        JobExecutor* ex = &executor(small_settings(1, 1, 10));
        auto cancel = cancel_on_first_write_of(ex, "B");
        sink->write_hook = [cancel, lose = c.lose_batches](std::string_view entity, const RecordBatch& records,
                                                           std::uint64_t call) -> std::optional<SinkError> {
            // Cancels before the failure is returned, so the same write both stops the run and
            // loses its batch.
            cancel(entity, records, call);
            if (lose && entity == "B") return SinkError::write_failed("disk full");
            return std::nullopt;
        };
        // A subscriber from the moment the sink begins to finish gets the run's end, and only that.
        std::optional<ProgressReceiver> at_finish;
        // Subscribes from inside finalize. An end event sent before that would be missed by this
        // receiver, so finding exactly the end event in it proves the order.
        sink->finalize_hook = [&] { at_finish = ex->subscribe_progress("run-1"); };
        auto r = run(
            job_of({entity("a", "A", {sequence_column("id")}, 20), entity("b", "B", {sequence_column("id")}, 1000)}));

        ASSERT_TRUE(r.result.ok());
        EXPECT_EQ(r.result->status, c.status);
        EXPECT_EQ(r.result->error, c.error);
        // Without this check a finalize that was never called would lead to reading an empty
        // optional on the next line.
        ASSERT_TRUE(at_finish);
        EXPECT_THAT(drain(*at_finish), ElementsAre(c.end));
        ASSERT_GE(r.events.size(), 2u);
        EXPECT_THAT(r.events[r.events.size() - 2], HasSubstr("entity_complete b B rows="));
        EXPECT_EQ(r.events.back(), c.end);
        ASSERT_EQ(r.result->workloads.size(), 2u);
        // Holds for the failed runs too: lost batches and a failing finalize change the run's
        // status, not that of its entities.
        for (const Workload& w : r.result->workloads) EXPECT_EQ(w.status, RunStatus::Completed) << w.entity_name;
        // Fewer than the target shows that the cancel took effect and that B did not just run to
        // its end.
        EXPECT_LT(r.result->workloads[1].rows_generated, 1000u);
        EXPECT_EQ(sink->finalize_calls(), 1);
    }
}

TEST_F(ExecuteTest, SinkThatCannotBeCreatedOrInitializedFailsTheRun) {
    struct Case {
        const char* what;
        bool real_factory;
        std::string expected;
    };
    const Case cases[] = {
        {"factory refuses the kind", true,
         "Sink error: Invalid configuration: PostgreSQL sink not yet implemented (Phase 2)"},
        {"initialize fails", false, "Sink error: Connection failed: connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink = std::make_shared<TestSinkState>();
        // Set for both cases, but it matters only in the second; with the real factory this sink
        // state is never used.
        sink->initialize_error = SinkError::connection_failed("connection refused");
        ExecutorSettings s;
        // A null factory makes the executor use its own, which refuses the PostgreSQL kind set
        // below. The test factory pays no heed to the kind and gets as far as initialize.
        s.sink_factory = c.real_factory ? nullptr : sink_factory_for(sink);
        executor_ = std::make_unique<JobExecutor>(io.get_executor(), s);
        DataGenJob job = job_of({entity("a", "A", {sequence_column("id")}, 5)});
        job.sink.sink_type = SinkType::Postgresql;
        auto r = run(job);

        EXPECT_THAT(r.events, ElementsAre("start job-1 run-1 total=5", "error job-1 run-1 entity=- " + c.expected));
        // With no usable sink, execute returns an error and no result, unlike a failing entity,
        // which gives a result with status Failed.
        ASSERT_FALSE(r.result.ok());
        EXPECT_EQ(r.result.error().message(), c.expected);
        EXPECT_TRUE(sink->batches().empty());
        // A sink that was never initialized must not be finalized either.
        EXPECT_EQ(sink->finalize_calls(), 0);
    }
}

TEST_F(ExecuteTest, EntitiesThatWouldShareAWholeFileFailTheRunBeforeAnythingIsWritten) {
    test_support::TempDir dir;
    const std::filesystem::path out = dir.path / "out";
    struct Case {
        const char* name;
        SinkType type;
        std::optional<std::string> json_format;
        std::string pattern;
        std::uint64_t second_rows;
        std::string error;  //!< empty: the run completes
        std::vector<std::string> files;
    };
    // Both refusals quote the pattern as configured, with {timestamp} still in it. In the third
    // case the second entity has no rows and so needs no file, which removes the clash. CSV can be
    // appended to, so two entities may share its file.
    const Case cases[] = {
        {"JSON array",
         SinkType::Json,
         "array",
         "export.json",
         2,
         "Sink error: Invalid configuration: Entities 'users' and 'orders' would share the file 'export.json', and a "
         "JSON array file holds one entity: put {entity} in fileNamePattern",
         {}},
        {"Parquet",
         SinkType::Parquet,
         std::nullopt,
         "export_{timestamp}.parquet",
         2,
         "Sink error: Invalid configuration: Entities 'users' and 'orders' would share the file "
         "'export_{timestamp}.parquet', and a Parquet file holds one entity: put {entity} in fileNamePattern",
         {}},
        {"JSON array, the second entity without rows", SinkType::Json, "array", "export.json", 0, "", {"export.json"}},
        {"CSV appends both", SinkType::Csv, std::nullopt, "export.csv", 2, "", {"export.csv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the folder, so that its existence afterwards says something
        // about this case alone.
        std::filesystem::remove_all(out);
        // Does not go through executor(), which would put the test sink in place of the real ones.
        executor_ = std::make_unique<JobExecutor>(io.get_executor(), ExecutorSettings{});  // the real sinks
        DataGenJob job = job_of({entity("u", "users", {sequence_column("id")}, 3),
                                 entity("o", "orders", {sequence_column("id")}, c.second_rows)});
        job.sink.sink_type = c.type;
        job.sink.output_directory = out.string();
        job.sink.file_name_pattern = c.pattern;
        job.sink.json_format = c.json_format;
        auto r = run(job);

        if (!c.error.empty()) {
            const std::string total = std::to_string(3 + c.second_rows);
            EXPECT_THAT(r.events,
                        ElementsAre("start job-1 run-1 total=" + total, "error job-1 run-1 entity=- " + c.error));
            ASSERT_FALSE(r.result.ok());
            EXPECT_EQ(r.result.error().message(), c.error);
            // The clash has to be found before the sink is initialized, or the output folder would
            // already have been created.
            EXPECT_FALSE(std::filesystem::exists(out));  // not even the folder
            continue;
        }
        ASSERT_TRUE(r.result.ok()) << r.result.error().message();
        EXPECT_EQ(r.result->status, RunStatus::Completed);
        EXPECT_EQ(test_support::TempDir::entries_of(out), c.files);
    }
    // The CSV file took both entities' rows under one header.
    std::ifstream csv(out / "export.csv");
    // Reads what the last case left behind. The loop clears the folder at the start of each case,
    // so the CSV case has to stay last in the table.
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);) lines.push_back(line);
    // Batches of different entities may be written in either order, so only the set of lines is
    // fixed: one header, three rows of users, two of orders. That the header comes first is
    // checked separately.
    EXPECT_THAT(lines, ::testing::UnorderedElementsAre("id", "1", "2", "3", "1", "2"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "id");
}

TEST_F(ExecuteTest, EmptyJobZeroRowAndZeroColumnEntities) {
    {
        SCOPED_TRACE("job without entities");
        auto r = run(job_of({}));
        // A job without entities is still a complete run: it sends start and complete, and the
        // sink is initialized and finalized once.
        EXPECT_THAT(r.events, ElementsAre("start job-1 run-1 total=0", "complete job-1 run-1 rows=0 entities=0"));
        EXPECT_EQ(sink->initialize_calls(), 1);
        EXPECT_EQ(sink->finalize_calls(), 1);
    }
    {
        SCOPED_TRACE("entity with target 0");
        sink = std::make_shared<TestSinkState>();
        executor();
        auto r = run(job_of({entity("z", "Z", {sequence_column("id")}, 0)}));
        // There is no progress event, since progress follows a batch and a target of 0 makes none.
        // The entity still starts, completes and counts in entities=1.
        EXPECT_THAT(r.events, ElementsAre("start job-1 run-1 total=0", "entity_start z Z target=0",
                                          "entity_complete z Z rows=0", "complete job-1 run-1 rows=0 entities=1"));
        ASSERT_TRUE(r.result.ok());
        ASSERT_EQ(r.result->workloads.size(), 1u);
        EXPECT_EQ(r.result->workloads[0].status, RunStatus::Completed);
        // 0 of 0 rows is reported as 100 percent; the division must not be left to decide it.
        EXPECT_EQ(r.result->workloads[0].progress_percent, 100.0f);
        EXPECT_EQ(r.result->workloads[0].rows_generated, 0u);
        EXPECT_TRUE(sink->batches().empty());
    }
    {
        SCOPED_TRACE("entity without columns");
        sink = std::make_shared<TestSinkState>();
        executor();
        auto r = run(job_of({entity("e", "E", {}, 3)}));
        ASSERT_TRUE(r.result.ok());
        EXPECT_EQ(r.result->status, RunStatus::Completed);
        auto batches = sink->batches();
        // Rows are counted apart from columns: without any column the target of 3 still gives a
        // batch with three records, each an empty object.
        ASSERT_EQ(batches.size(), 1u);
        ASSERT_EQ(batches[0].records.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(batches[0].records.record(i), json::Value::object({}));
    }
}

TEST_F(ExecuteTest, ValuesThatCannotBeGeneratedBecomeNullWithOneWarningEach) {
    log::Capture capture(log::Level::Warn);
    // A list without values can be built into a generator but fails for each value, which is
    // different from unbuildable_column, where the run fails before any row.
    DomainEntityColumn empty_list;
    empty_list.name = "tag";
    empty_list.data_type = "text";
    empty_list.generation_rule.type = GeneratorType::List;
    empty_list.generation_rule.config.list_values = std::vector<std::string>{};  // every value fails
    auto r = run(job_of({entity("t", "T", {sequence_column("id"), empty_list}, 3)}));

    ASSERT_TRUE(r.result.ok());
    EXPECT_EQ(r.result->status, RunStatus::Completed);
    auto batches = sink->batches();
    ASSERT_EQ(batches.size(), 1u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The failure stays inside its own cell. The id column next to it goes on counting 1, 2, 3
        // and the run completes.
        EXPECT_EQ(batches[0].records.row(i)[0], json::Value::u64(i + 1));
        EXPECT_TRUE(batches[0].records.row(i)[1].is_null());
    }
    // Three rows give three equal warnings: they are neither merged nor limited to the first one,
    // and each names the entity and the column.
    EXPECT_THAT(capture.messages(std::string(kTarget)),
                ElementsAre("Generation failed for T.tag: Missing configuration: List generator has no values",
                            "Generation failed for T.tag: Missing configuration: List generator has no values",
                            "Generation failed for T.tag: Missing configuration: List generator has no values"));
}

TEST_F(ExecuteTest, RepeatedColumnNameKeepsFirstPositionAndLaterValue) {
    auto r =
        run(job_of({entity("d", "D", {sequence_column("id", 1), null_column("name"), sequence_column("id", 100)}, 2)}));
    ASSERT_TRUE(r.result.ok());
    auto batches = sink->batches();
    ASSERT_EQ(batches.size(), 1u);
    // Three columns were declared but two keys remain: id keeps its first place ahead of name,
    // while its values 100 and 101 come from the third column. This depends on filling columns of
    // the same name in their declared order.
    EXPECT_EQ(batches[0].records.keys().names(), (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(batches[0].records.record(0),
              json::Value::object({json::Member{"id", json::Value::u64(100)}, json::Member{"name", json::Value()}}));
    EXPECT_EQ(batches[0].records.record(1),
              json::Value::object({json::Member{"id", json::Value::u64(101)}, json::Member{"name", json::Value()}}));
}

TEST_F(ExecuteTest, EntitiesSharingAnIdEachCompleteTheirOwnWorkload) {
    auto r = run(job_of({entity("x", "A", {sequence_column("id")}, 2), entity("x", "B", {sequence_column("id")}, 3)}));
    ASSERT_TRUE(r.result.ok());
    ASSERT_EQ(r.result->workloads.size(), 2u);
    // Both entities have the id x. Completing a workload by looking up its id would hit A twice
    // and leave B running with no rows, so the name and the row count are checked for each.
    for (const auto& [index, name, rows] : {std::tuple{0, "A", 2u}, std::tuple{1, "B", 3u}}) {
        const Workload& w = r.result->workloads[index];
        EXPECT_EQ(w.entity_name, name);
        EXPECT_EQ(w.status, RunStatus::Completed);
        EXPECT_EQ(w.rows_generated, rows);
    }
}

TEST_F(ExecuteTest, LostBatchesFailTheRunAfterTheSinkIsFinalized) {
    log::Capture capture(log::Level::Debug);
    sink->write_hook = [](std::string_view, const RecordBatch&, std::uint64_t call) -> std::optional<SinkError> {
        // Calls are counted from 0, so of the ten batches those of calls 1, 4 and 7 fail.
        if (call % 3 == 1) return SinkError::write_failed("disk full");
        return std::nullopt;
    };
    auto r = run(job_of({entity("u1", "users", {sequence_column("id")}, 10'000)}));

    ASSERT_GE(r.events.size(), 2u);
    // Lost batches don't stop generation: the entity completes with all 10,000 rows, and the error
    // comes only at the end of the run, without an entity.
    EXPECT_EQ(r.events[r.events.size() - 2], "entity_complete u1 users rows=10000");
    EXPECT_EQ(r.events.back(), "error job-1 run-1 entity=- Write failed: disk full");
    ASSERT_TRUE(r.result.ok());
    EXPECT_EQ(r.result->status, RunStatus::Failed);
    EXPECT_EQ(r.result->error, "Write failed: disk full");
    // total_rows counts what was generated and rows_written what the sink accepted, so the two
    // differ by the three lost batches.
    EXPECT_EQ(r.result->total_rows, 10'000u);  // generated
    const auto written = first_column(sink->batches(), /*written_only=*/true).size();
    EXPECT_EQ(r.result->rows_written, written);
    EXPECT_EQ(written, 7'000u);  // 3 of the 10 batches failed
    // Each failed batch has its own log line, though the run reports just one error. The search is
    // for a part of the line, as other text may surround it.
    std::size_t error_lines = 0;
    for (const auto& line : capture.lines())
        if (line.level == log::Level::Error &&
            line.message.find("write failed for 'users': Write failed: disk full") != std::string::npos)
            ++error_lines;
    EXPECT_EQ(error_lines, 3u);
    EXPECT_EQ(sink->finalize_calls(), 1);
    EXPECT_EQ(sink->writes_after_finalize(), 0);
}

TEST_F(ExecuteTest, FinalizationFailureFailsTheRun) {
    struct Case {
        const char* what;
        bool cancel_first;
        std::vector<std::string> events;
    };
    // The entity list differs, but the end is the same: when the sink can't be finished, the run
    // fails with the sink's error, even if it had been cancelled before the first entity.
    const Case cases[] = {
        {"running run sends an error",
         false,
         {"start job-1 run-1 total=1", "entity_start a A target=1", "progress a A 1/1 100.0%",
          "entity_complete a A rows=1", "error job-1 run-1 entity=- File error: cannot rename"}},
        {"cancelled run ends with the sink's error instead",
         true,
         {"start job-1 run-1 total=1", "error job-1 run-1 entity=- File error: cannot rename"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log::Capture capture(log::Level::Debug);
        sink = std::make_shared<TestSinkState>();
        sink->finalize_error = SinkError::file_error("cannot rename");
        executor();
        // The sink error is set before executor() and the run, so finalize is the only step that
        // fails; the row itself is generated without trouble.
        auto r = run(job_of({entity("a", "A", {sequence_column("id")}, 1)}), {}, c.cancel_first);
        EXPECT_EQ(r.events, c.events);
        ASSERT_TRUE(r.result.ok());
        // Failed also for the cancelled run; a status of Cancelled would hide that the output is
        // not complete.
        EXPECT_EQ(r.result->status, RunStatus::Failed);
        EXPECT_EQ(r.result->error, "File error: cannot rename");
        EXPECT_TRUE(
            capture.contains(log::Level::Error, kTarget, "Sink finalization failed: File error: cannot rename"));
    }
}

TEST_F(ExecuteTest, WriterThatThrowsLosesOnlyItsBatchAndFailsTheRun) {
    log::Capture capture(log::Level::Debug);
    sink->write_hook = [](std::string_view, const RecordBatch&, std::uint64_t call) -> std::optional<SinkError> {
        // Throws for the first batch only, standing for a sink that breaks in a way its error
        // result doesn't cover. The exception must stay within the writer and not end the process.
        if (call == 0) throw std::runtime_error("boom");
        return std::nullopt;
    };
    auto r = run(job_of({entity("u1", "users", {sequence_column("id")}, 5'000)}));

    // The exception turns into a failed run with an error text and does not come out of execute.
    ASSERT_TRUE(r.result.ok());
    EXPECT_EQ(r.result->status, RunStatus::Failed);
    EXPECT_EQ(r.result->error, "Consumer task failed: boom");
    EXPECT_EQ(r.events.back(), "error job-1 run-1 entity=- Consumer task failed: boom");
    EXPECT_TRUE(capture.contains(log::Level::Warn, kTarget, "Consumer task failed: boom"));
    // The other writers drained the channel: only the thrown batch is missing.
    EXPECT_EQ(r.result->rows_written, 4'000u);
    EXPECT_EQ(first_column(sink->batches()).size(), 4'000u);
}

TEST_F(ExecuteTest, WhenEveryWriterIsGoneGenerationFailsInsteadOfWaiting) {
    sink->write_hook = [](std::string_view, const RecordBatch&, std::uint64_t) -> std::optional<SinkError> {
        // Each writer is lost with the first batch it takes, so after two batches nobody reads the
        // channel any more.
        throw std::runtime_error("boom");
    };
    // Two writers and two queued batches of ten rows are far less than the 100 batches to come.
    // Generation is sure to meet a full queue without readers and would wait forever if the send
    // didn't fail.
    executor(small_settings(2, 2, 10));
    auto r = run(job_of({entity("u1", "users", {sequence_column("id")}, 1'000)}));

    ASSERT_TRUE(r.result.ok());
    EXPECT_EQ(r.result->status, RunStatus::Failed);
    // The failed send is what stops the run, so its error is reported and not the writers' boom.
    EXPECT_EQ(r.result->error, "Internal error: Batch channel closed");
    // The event names u1 here, because the failure came up while that entity was being generated;
    // errors found after generation carry entity=- instead.
    EXPECT_EQ(r.events.back(), "error job-1 run-1 entity=u1 Internal error: Batch channel closed");
    // Finalize is still called once, even though no writer is left and no batch was stored.
    EXPECT_EQ(sink->finalize_calls(), 1);
}

}  // namespace
}  // namespace quenza::engine
