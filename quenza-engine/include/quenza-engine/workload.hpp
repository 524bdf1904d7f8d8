#pragma once
// The progress of one entity inside a run.

#include <cstdint>
#include <optional>
#include <string>

#include "quenza-engine/run_status.hpp"

namespace quenza::engine {

struct Workload {
    std::string entity_id;  //!< the record's identity
    std::string entity_name;
    RunStatus status = RunStatus::Pending;
    std::uint64_t rows_generated = 0;
    std::uint64_t rows_total = 0;
    float progress_percent = 0.0f;
    std::optional<float> throughput_rows_per_second;
    std::optional<std::string> started_at;    //!< RFC 3339, UTC
    std::optional<std::string> completed_at;  //!< RFC 3339, UTC
    std::optional<std::string> error;

    friend bool operator==(const Workload&, const Workload&) = default;
};

}  // namespace quenza::engine
