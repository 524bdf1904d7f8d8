#pragma once
// The server's record of one run, as the status route answers it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenza-engine/run_status.hpp"
#include "quenza-engine/workload.hpp"

namespace quenza::api {

using engine::RunStatus;
using engine::Workload;

struct RunState {
    std::string run_id;
    std::string job_id;
    RunStatus status = RunStatus::Pending;
    std::uint64_t total_rows = 0;
    std::uint64_t generated_rows = 0;
    float progress_percent = 0.0f;
    std::vector<Workload> workloads;  //!< in the order the entities first appeared in the run's events
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::string> error;

    friend bool operator==(const RunState&, const RunState&) = default;
};

//! True for the statuses after which the record no longer changes.
inline bool is_final(RunStatus s) {
    return s == RunStatus::Completed || s == RunStatus::Failed || s == RunStatus::Cancelled;
}

//! The workload whose entityId has exactly these bytes; appended (pending,
//! zero counters) when there is none. The name is only used for a new record.
Workload& find_or_create_workload(RunState& run, std::string_view entity_id, std::string_view entity_name);

//! Compact JSON of the record: absent optional values leave their keys out.
std::string run_state_json(const RunState& run);
void append_workload_json(std::string& out, const Workload& workload);

}  // namespace quenza::api
