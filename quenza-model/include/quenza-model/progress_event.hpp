#pragma once
// Progress events of a run, as the engine publishes them and clients receive them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quenza {

namespace progress {
struct Start {
    std::string job_id;
    std::string run_id;
    std::uint64_t total_records = 0;
};
struct EntityStart {
    std::string entity_id;
    std::string entity_name;
    std::uint64_t target_count = 0;
};
struct Progress {
    std::string entity_id;
    std::string entity_name;
    std::uint64_t rows_generated = 0;
    std::uint64_t rows_total = 0;
    float progress_percent = 0;
    std::optional<float> throughput_rows_per_second;
};
struct EntityComplete {
    std::string entity_id;
    std::string entity_name;
    std::uint64_t rows_written = 0;
    std::uint64_t duration_ms = 0;
};
struct Complete {
    std::string job_id;
    std::string run_id;
    std::uint64_t total_rows = 0;
    std::uint64_t total_duration_ms = 0;
    std::uint64_t entities_completed = 0;
};
struct Error {
    std::string job_id;
    std::string run_id;
    std::optional<std::string> entity_id;
    std::string error;
};
struct Cancelled {
    std::string job_id;
    std::string run_id;
};
struct Paused {
    std::string job_id;
    std::string run_id;
};
}  // namespace progress

//! A tagged union; the alternative's index is the variant order of the wire format.
using ProgressEvent = std::variant<progress::Start, progress::EntityStart, progress::Progress, progress::EntityComplete,
                                   progress::Complete, progress::Error, progress::Cancelled, progress::Paused>;

//! "start", "entity_start", "progress", "entity_complete", "complete", "error", "cancelled", "paused".
std::string_view progress_event_type(const ProgressEvent& event);
//! True for complete, error and cancelled.
bool is_terminal(const ProgressEvent& event);

//! Compact JSON text of an event: "type" first, then the variant's fields in order.
std::string serialize_progress_event(const ProgressEvent& event);

}  // namespace quenza
