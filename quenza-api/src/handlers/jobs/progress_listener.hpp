#pragma once
// The background tasks that keep a run's record: the progress listener, which
// applies the run's events to it, and the clean-up, which removes it later.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "quenza-engine/run_registry.hpp"
#include "state/api_state.hpp"

namespace quenza::api {

//! Applies every event of the run to its record until the run's final event.
//! A receiver of the run's channel that fell behind skips only progress events
//! that later ones supersede, so the record ends as every event makes it; a channel
//! that closes before the final event leaves the record failed. Either way the
//! listener then lets go of the record's keeping, which releases the streams that
//! hold the run's end, and schedules the record's clean-up.
boost::asio::awaitable<void> progress_listener_task(engine::ProgressReceiver receiver, std::shared_ptr<ApiState> state,
                                                    std::string run_id, RecordKeeping keeping);

//! The run's listener, subscribed to the run's channel and keeping its record from
//! this moment on, ready to be spawned; nothing when the engine has no such run.
std::optional<boost::asio::awaitable<void>> make_progress_listener(const std::shared_ptr<ApiState>& state,
                                                                   const std::string& run_id);

//! Removes the run's record once the retention time has passed.
void schedule_run_cleanup(std::shared_ptr<ApiState> state, std::string run_id);

}  // namespace quenza::api
