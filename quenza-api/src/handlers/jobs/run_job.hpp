#pragma once
// POST /api/v1/jobs/datagen/run: stores the job, registers a run, starts its
// task and answers at once; and the run task that drives the engine.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "quenza-model/job.hpp"
#include "state/api_state.hpp"

namespace quenza::api {

//! 200 {"jobId","runId","status":"running"}; a body that is not a run request
//! gets its plain-text rejection and nothing is stored.
Response run_job(const std::shared_ptr<ApiState>& state, const Request& request);

//! Subscribes the run's progress listener, executes the run on the engine's
//! own threads and logs the outcome; the listener alone updates the record.
boost::asio::awaitable<void> run_job_task(std::shared_ptr<ApiState> state, std::string run_id,
                                          std::shared_ptr<const DataGenJob> job, VolumeMap volumes);

}  // namespace quenza::api
