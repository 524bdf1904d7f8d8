/*
 * Folds progress events into the records of runs. An event is dispatched by its type to an
 * overload of Apply, which updates the run or one of its workloads and returns the record it
 * touched; the totals of that record are then recomputed. Events about a whole run create a
 * missing record, while events about an entity are dropped when their run is unknown. The caller
 * passes in the time, so all stamps of one event agree.
 */
#include "handlers/jobs/apply_progress.hpp"

#include <algorithm>
#include <type_traits>

namespace quenza::api {
namespace {

// The record of a run-level event, re-created when the clean-up removed it
// or the start-run route never stored it.
RunState& run_record(RunsMap& runs, const std::string& run_id, const std::string& job_id, const std::string& now) {
    auto it = runs.find(std::string_view(run_id));
    if (it != runs.end()) return it->second;
    RunState fresh;
    fresh.run_id = run_id;
    fresh.job_id = job_id;
    fresh.status = RunStatus::Running;
    fresh.started_at = now;
    return runs.emplace(run_id, std::move(fresh)).first->second;
}

// Workloads of 50/100 and 150/300 rows give 200 of 400, or 50 percent. If the run had announced
// 1000 rows, the total stays 1000 and the result is 20 percent. A run without workloads keeps its
// own counts.
void recompute_totals(RunState& run) {
    if (!run.workloads.empty()) {
        std::uint64_t total = 0;
        std::uint64_t generated = 0;
        for (const Workload& w : run.workloads) {
            total += w.rows_total;
            generated += w.rows_generated;
        }
        // Entities that have not reported yet are missing from the sum, so it may raise the
        // announced total but not lower it.
        run.total_rows = std::max(run.total_rows, total);
        run.generated_rows = generated;
    }
    // Avoids a division by zero; a run of unknown size shows 0 percent.
    if (run.total_rows == 0) {
        run.progress_percent = 0.0f;
        return;
    }
    const float ratio = static_cast<float>(run.generated_rows) / static_cast<float>(run.total_rows);
    // More rows than planned, such as 120 of 100, still show as 100 percent.
    run.progress_percent = std::min(ratio * 100.0f, 100.0f);
}

// The visitor for ProgressEvent. A null result means that there is no record and nothing to
// recompute.
struct Apply {
    RunsMap& runs;
    std::string_view run_id;
    const std::string& now;

    // Entity events carry no run id: they belong to the listener's run.
    RunState* own_record() const {
        // A missing record is not created here, because an entity event has no job id to fill it
        // with.
        auto it = runs.find(run_id);
        return it == runs.end() ? nullptr : &it->second;
    }

    RunState* operator()(const progress::Start& e) const {
        RunState& run = run_record(runs, e.run_id, e.job_id, now);
        run.status = RunStatus::Running;
        run.total_rows = e.total_records;
        // A start time already stored is kept, so a repeated start event does not move it.
        if (!run.started_at) run.started_at = now;
        return &run;
    }
    RunState* operator()(const progress::Complete& e) const {
        RunState& run = run_record(runs, e.run_id, e.job_id, now);
        run.status = RunStatus::Completed;
        run.total_rows = e.total_rows;
        run.generated_rows = e.total_rows;
        run.progress_percent = 100.0f;
        run.duration_ms = e.total_duration_ms;
        run.completed_at = now;
        // Closes workloads whose own completion was not seen. Those that finished earlier keep
        // their completion time.
        for (Workload& w : run.workloads) {
            w.status = RunStatus::Completed;
            w.rows_generated = w.rows_total;
            w.progress_percent = 100.0f;
            if (!w.completed_at) w.completed_at = now;
        }
        return &run;
    }
    // The workloads and their counts stay as they were, so the record still shows how far the run
    // got.
    RunState* operator()(const progress::Error& e) const {
        RunState& run = run_record(runs, e.run_id, e.job_id, now);
        run.status = RunStatus::Failed;
        run.error = e.error;
        run.completed_at = now;
        return &run;
    }
    RunState* operator()(const progress::Cancelled& e) const {
        RunState& run = run_record(runs, e.run_id, e.job_id, now);
        run.status = RunStatus::Cancelled;
        run.completed_at = now;
        return &run;
    }
    // Sets no completion time, since a paused run has not ended.
    RunState* operator()(const progress::Paused& e) const {
        RunState& run = run_record(runs, e.run_id, e.job_id, now);
        run.status = RunStatus::Paused;
        return &run;
    }
    RunState* operator()(const progress::EntityStart& e) const {
        RunState* run = own_record();
        if (!run) return nullptr;
        Workload& w = find_or_create_workload(*run, e.entity_id, e.entity_name);
        w.status = RunStatus::Running;
        w.rows_total = e.target_count;
        w.progress_percent = 0.0f;
        w.started_at = now;
        return run;
    }
    RunState* operator()(const progress::Progress& e) const {
        RunState* run = own_record();
        if (!run) return nullptr;
        Workload& w = find_or_create_workload(*run, e.entity_id, e.entity_name);
        w.status = RunStatus::Running;
        // The counts in the event are running totals and replace the old ones, so the same event
        // applied twice adds nothing.
        w.rows_generated = e.rows_generated;
        w.rows_total = e.rows_total;
        w.progress_percent = e.progress_percent;
        w.throughput_rows_per_second = e.throughput_rows_per_second;
        return run;
    }
    RunState* operator()(const progress::EntityComplete& e) const {
        RunState* run = own_record();
        if (!run) return nullptr;
        Workload& w = find_or_create_workload(*run, e.entity_id, e.entity_name);
        w.status = RunStatus::Completed;
        w.rows_generated = e.rows_written;
        // With a target of 100, 120 rows written raise the total to 120, while 80 leave it at 100;
        // the workload shows 100 percent in both cases.
        w.rows_total = std::max(w.rows_total, e.rows_written);
        w.progress_percent = 100.0f;
        w.completed_at = now;
        return run;
    }
};

}  // namespace

void apply_progress_event(RunsMap& runs, std::string_view run_id, const ProgressEvent& event, const std::string& now) {
    if (RunState* run = std::visit(Apply{runs, run_id, now}, event)) recompute_totals(*run);
}

// Turns a run that has no final status into a failed one. An unknown run is ignored, and a final
// one keeps its status, error and completion time, so calling this after a normal end changes
// nothing.
void mark_run_unfinished(RunsMap& runs, std::string_view run_id, const std::string& now) {
    auto it = runs.find(run_id);
    if (it == runs.end() || is_final(it->second.status)) return;
    RunState& run = it->second;
    run.status = RunStatus::Failed;
    run.error = std::string(kRunEndedUnseen);
    run.completed_at = now;
}

}  // namespace quenza::api
