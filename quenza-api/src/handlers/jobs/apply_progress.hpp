#pragma once
// How one progress event changes a run's record in the runs table.

#include <string>
#include <string_view>

#include "quenza-model/progress_event.hpp"
#include "state/api_state.hpp"

namespace quenza::api {

//! The error text of a run whose progress channel closed before its final event.
inline constexpr std::string_view kRunEndedUnseen = "Run ended without a final progress event; its outcome is unknown";

//! Applies `event` of the run `run_id` (the listener's own) to `runs`, with
//! `now` as the time of every timestamp it sets, then recomputes the totals.
//! A run-level event finds its record by its own run id and re-creates a
//! missing one; an entity event for a missing record changes nothing.
void apply_progress_event(RunsMap& runs, std::string_view run_id, const ProgressEvent& event, const std::string& now);

//! Marks a run whose channel closed without a final event as failed (a record
//! that already holds a final status is left alone).
void mark_run_unfinished(RunsMap& runs, std::string_view run_id, const std::string& now);

}  // namespace quenza::api
