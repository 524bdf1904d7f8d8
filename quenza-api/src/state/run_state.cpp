/*
 * Finds or adds a workload within a run, and writes a run with its workloads as compact JSON by
 * appending to one string. run_state_json() writes the run's own fields and calls
 * append_workload_json() for the workloads in stored order. An optional field brings its own
 * leading comma, so an absent one leaves no stray comma behind.
 */
#include "state/run_state.hpp"

#include "quenza-model/json/writer.hpp"
#include "state/api_json.hpp"

namespace quenza::api {

// The search is linear, and a repeated id returns the first workload with its old name. The
// reference points into run.workloads, so it must not be used after another workload has been
// added.
Workload& find_or_create_workload(RunState& run, std::string_view entity_id, std::string_view entity_name) {
    for (Workload& w : run.workloads)
        if (w.entity_id == entity_id) return w;
    Workload& created = run.workloads.emplace_back();
    created.entity_id = entity_id;
    created.entity_name = entity_name;
    return created;
}

namespace {

// The name is written unescaped, so it must be free of quotes, backslashes and control characters,
// as the literals passed here are. Ids, names and error texts go through json::append_string
// instead.
void key(std::string& out, std::string_view name) {
    out.push_back('"');
    out.append(name);
    out.append("\":");
}

void status_value(std::string& out, RunStatus s) {
    out.push_back('"');
    out.append(engine::run_status_word(s));
    out.push_back('"');
}

void optional_text(std::string& out, std::string_view name, const std::optional<std::string>& v) {
    // Only a missing value is skipped; a present but empty string is still written as "". The
    // comma that follows assumes the object already has a field.
    if (!v) return;
    out.push_back(',');
    key(out, name);
    json::append_string(out, *v);
}

}  // namespace

void append_workload_json(std::string& out, const Workload& w) {
    out.push_back('{');
    key(out, "entityId");
    json::append_string(out, w.entity_id);
    out.push_back(',');
    key(out, "entityName");
    json::append_string(out, w.entity_name);
    out.push_back(',');
    key(out, "status");
    status_value(out, w.status);
    out.push_back(',');
    key(out, "rowsGenerated");
    json::append_u64(out, w.rows_generated);
    out.push_back(',');
    key(out, "rowsTotal");
    json::append_u64(out, w.rows_total);
    out.push_back(',');
    key(out, "progressPercent");
    append_api_f32(out, w.progress_percent);
    if (w.throughput_rows_per_second) {
        out.push_back(',');
        key(out, "throughputRowsPerSecond");
        append_api_f32(out, *w.throughput_rows_per_second);
    }
    optional_text(out, "startedAt", w.started_at);
    optional_text(out, "completedAt", w.completed_at);
    optional_text(out, "error", w.error);
    out.push_back('}');
}

std::string run_state_json(const RunState& run) {
    std::string out;
    // A starting size, not a limit: two workloads reserve 128 + 2 * 192 = 512 bytes, and the
    // string still grows when ids or error texts are long.
    out.reserve(128 + run.workloads.size() * 192);
    out.push_back('{');
    key(out, "runId");
    json::append_string(out, run.run_id);
    out.push_back(',');
    key(out, "jobId");
    json::append_string(out, run.job_id);
    out.push_back(',');
    key(out, "status");
    status_value(out, run.status);
    out.push_back(',');
    key(out, "totalRows");
    json::append_u64(out, run.total_rows);
    out.push_back(',');
    key(out, "generatedRows");
    json::append_u64(out, run.generated_rows);
    out.push_back(',');
    key(out, "progressPercent");
    append_api_f32(out, run.progress_percent);
    out.push_back(',');
    key(out, "workloads");
    out.push_back('[');
    for (std::size_t i = 0; i < run.workloads.size(); ++i) {
        if (i) out.push_back(',');
        append_workload_json(out, run.workloads[i]);
    }
    out.push_back(']');
    optional_text(out, "startedAt", run.started_at);
    optional_text(out, "completedAt", run.completed_at);
    if (run.duration_ms) {
        out.push_back(',');
        key(out, "durationMs");
        json::append_u64(out, *run.duration_ms);
    }
    optional_text(out, "error", run.error);
    out.push_back('}');
    return out;
}

}  // namespace quenza::api
