// How the progress listener turns a run's events into its record.
#include <gtest/gtest.h>

#include <vector>

#include "handlers/jobs/apply_progress.hpp"

namespace quenza::api {
namespace {

constexpr std::string_view kRun = "run-1";

// A runs table with one pending record, run-1, started at "t0". Events are applied under that id,
// and run() throws if the record is not there.
struct Feed {
    RunsMap runs;

    Feed() {
        RunState pending;
        pending.run_id = kRun;
        pending.job_id = "job-1";
        pending.started_at = "t0";
        runs.emplace(std::string(kRun), pending);
    }
    void apply(const ProgressEvent& e, const std::string& now = "t1") { apply_progress_event(runs, kRun, e, now); }
    const RunState& run() const { return runs.at(std::string(kRun)); }
};

// The counts and the percentage are passed on unchecked, so a test can send figures that do not
// fit together, such as 50 rows of 10.
progress::Progress progress_of(std::string id, std::uint64_t done, std::uint64_t total, float pct,
                               std::optional<float> throughput = std::nullopt) {
    return progress::Progress{std::move(id), "users", done, total, pct, throughput};
}

TEST(ApplyProgress, TotalsFollowTheWorkloadsOfTwoEntities) {
    Feed f;
    f.apply(progress::Start{"job-1", std::string(kRun), 2000});
    f.apply(progress::EntityStart{"e1", "users", 1500});
    f.apply(progress_of("e1", 1000, 1500, 66.666664f, 1200.0f));
    const RunState& r = f.run();
    EXPECT_EQ(r.status, RunStatus::Running);
    // The total stays at the 2000 of the start event, although the only workload so far has a
    // target of 1500. The run's percentage is therefore 1000 / 2000 = 50 and not the 66.67 the
    // workload reported.
    EXPECT_EQ(r.total_rows, 2000u);
    EXPECT_EQ(r.generated_rows, 1000u);
    EXPECT_EQ(r.progress_percent, 50.0f);
    ASSERT_EQ(r.workloads.size(), 1u);
    EXPECT_EQ(r.workloads[0].rows_generated, 1000u);
    EXPECT_EQ(r.workloads[0].rows_total, 1500u);
    EXPECT_EQ(r.workloads[0].status, RunStatus::Running);
    EXPECT_EQ(r.started_at, "t0");  // the start event keeps an existing start time
}

TEST(ApplyProgress, CompleteFinishesEveryWorkloadAtItsTarget) {
    Feed f;
    f.apply(progress::Start{"job-1", std::string(kRun), 3000});
    f.apply(progress::EntityStart{"e1", "users", 2000}, "t-start");
    f.apply(progress::EntityComplete{"e1", "users", 1500, 12}, "t-e1-done");  // fewer than its target
    f.apply(progress::EntityStart{"e2", "orders", 1000});
    // At this point e1 has ended at 1500 of 2000 and e2 has reported no rows at all. The run's end
    // lifts both to their targets, which gives 2000 + 1000 = 3000 rows for the run.
    f.apply(progress::Complete{"job-1", std::string(kRun), 2500, 99, 2}, "t-end");
    const RunState& r = f.run();
    EXPECT_EQ(r.status, RunStatus::Completed);
    EXPECT_EQ(r.duration_ms, 99u);
    EXPECT_EQ(r.completed_at, "t-end");
    // With workloads the sums decide: the event's 2500 is overridden.
    EXPECT_EQ(r.generated_rows, 3000u);
    EXPECT_EQ(r.total_rows, 3000u);
    EXPECT_EQ(r.progress_percent, 100.0f);
    for (const Workload& w : r.workloads) {
        EXPECT_EQ(w.status, RunStatus::Completed);
        EXPECT_EQ(w.rows_generated, w.rows_total);
        EXPECT_EQ(w.progress_percent, 100.0f);
    }
    EXPECT_EQ(r.workloads[0].completed_at, "t-e1-done");  // an existing end time stays
    EXPECT_EQ(r.workloads[1].completed_at, "t-end");
}

TEST(ApplyProgress, ErrorFailsTheRunAndLeavesTheWorkloadRunning) {
    Feed f;
    f.apply(progress::Start{"job-1", std::string(kRun), 10});
    f.apply(progress::EntityStart{"e1", "users", 10});
    // The event names e1, but only the run takes the failure, its text and the end time. A reader
    // must therefore go by the run's status, since a workload can still say Running after the run
    // has failed.
    f.apply(progress::Error{"job-1", std::string(kRun), "e1", "Generator error: boom"}, "t-err");
    const RunState& r = f.run();
    EXPECT_EQ(r.status, RunStatus::Failed);
    EXPECT_EQ(r.error, "Generator error: boom");
    EXPECT_EQ(r.completed_at, "t-err");
    EXPECT_EQ(r.workloads[0].status, RunStatus::Running);
}

TEST(ApplyProgress, PausedThenStartRunsAgainWithTheFirstStartTime) {
    Feed f;
    f.apply(progress::Start{"job-1", std::string(kRun), 10}, "t-a");
    f.apply(progress::Paused{"job-1", std::string(kRun)});
    EXPECT_EQ(f.run().status, RunStatus::Paused);
    // A start event after a pause sets the status back to Running. The record already had "t0", so
    // neither "t-a" nor "t-b" replaces it.
    f.apply(progress::Start{"job-1", std::string(kRun), 10}, "t-b");
    EXPECT_EQ(f.run().status, RunStatus::Running);
    EXPECT_EQ(f.run().started_at, "t0");
}

TEST(ApplyProgress, ProgressWithoutThroughputRemovesAnEarlierOne) {
    Feed f;
    // No entity start came before this, so the progress event itself creates the workload.
    f.apply(progress_of("e1", 1000, 3000, 33.3f, 500.0f));
    EXPECT_EQ(f.run().workloads[0].throughput_rows_per_second, 500.0f);
    // The throughput defaults to nullopt here and overwrites the stored 500, so the record does
    // not go on showing a rate that the latest event no longer reports.
    f.apply(progress_of("e1", 2000, 3000, 66.6f));
    EXPECT_FALSE(f.run().workloads[0].throughput_rows_per_second.has_value());
}

TEST(ApplyProgress, PercentNeverExceedsHundred) {
    Feed f;
    f.apply(progress::Start{"job-1", std::string(kRun), 10});
    // 50 rows of 10 would be 500 percent. The run's percentage is capped at 100, while
    // generated_rows keeps the real count and total_rows the announced one.
    f.apply(progress_of("e1", 50, 10, 500.0f));
    EXPECT_EQ(f.run().generated_rows, 50u);
    EXPECT_EQ(f.run().total_rows, 10u);
    EXPECT_EQ(f.run().progress_percent, 100.0f);
}

TEST(ApplyProgress, EntityCompleteRaisesTheTotalToTheRowsWritten) {
    Feed f;
    f.apply(progress::EntityStart{"e1", "users", 100});
    // 150 rows against a target of 100 raise the target, so the count does not exceed it. A
    // smaller count does not lower the target: in CompleteFinishesEveryWorkloadAtItsTarget, e1
    // writes 1500 of 2000 and the run still ends at 3000.
    f.apply(progress::EntityComplete{"e1", "users", 150, 3});
    EXPECT_EQ(f.run().workloads[0].rows_total, 150u);
    EXPECT_EQ(f.run().workloads[0].rows_generated, 150u);
}

TEST(ApplyProgress, RunLevelEventRecreatesAMissingRecordEntityEventIsDropped) {
    RunsMap runs;
    // The entity event names neither a job nor a run, and with no record under kRun it leaves the
    // table empty.
    apply_progress_event(runs, kRun, progress::EntityStart{"e1", "users", 5}, "t");
    EXPECT_TRUE(runs.empty());
    // The new record is stored under the event's own run-9, not under the kRun passed for the
    // look-up. With no earlier start known, the event's time becomes both the start and the end.
    apply_progress_event(runs, kRun, progress::Cancelled{"job-9", "run-9"}, "t-c");
    ASSERT_EQ(runs.size(), 1u);
    const RunState& r = runs.at("run-9");
    EXPECT_EQ(r.job_id, "job-9");
    EXPECT_EQ(r.status, RunStatus::Cancelled);
    EXPECT_EQ(r.started_at, "t-c");
    EXPECT_EQ(r.completed_at, "t-c");
}

TEST(ApplyProgress, SameEntityIdSharesOneWorkloadCaseDiffersMakesTwo) {
    Feed f;
    f.apply(progress::EntityStart{"e1", "users", 5});
    // The id alone decides the match: this event finds the workload of the first one, whose name
    // "users" stays, while "E1" below gets a workload of its own.
    f.apply(progress::EntityStart{"e1", "people", 5});
    f.apply(progress::EntityStart{"E1", "users", 5});
    ASSERT_EQ(f.run().workloads.size(), 2u);
    EXPECT_EQ(f.run().workloads[0].entity_name, "users");
}

TEST(MarkRunUnfinished, FailsARunningRecordAndLeavesAFinalOneAlone) {
    Feed f;
    f.apply(progress::Start{"job-1", std::string(kRun), 10});
    // The record is still Running because no end event has arrived, so it is closed as Failed with
    // a fixed error text and the given time.
    mark_run_unfinished(f.runs, kRun, "t-x");
    EXPECT_EQ(f.run().status, RunStatus::Failed);
    EXPECT_EQ(f.run().error, std::string(kRunEndedUnseen));
    EXPECT_EQ(f.run().completed_at, "t-x");

    Feed done;
    // The end event arrives on a pending record without a start before it, and still makes it
    // final. The call below must then change nothing, so "t-end" is not replaced by "t-x".
    done.apply(progress::Complete{"job-1", std::string(kRun), 1, 1, 0}, "t-end");
    mark_run_unfinished(done.runs, kRun, "t-x");
    EXPECT_EQ(done.run().status, RunStatus::Completed);
    EXPECT_EQ(done.run().completed_at, "t-end");
}

}  // namespace
}  // namespace quenza::api
