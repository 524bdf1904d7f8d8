#pragma once
// POST /api/v1/jobs/datagen/run/{job_id}/{run_id}/cancel: raises the run's cancel flag.

#include <string_view>

#include "http/message.hpp"
#include "state/api_state.hpp"

namespace quenza::api {

//! 200 {"status":"cancelled","job_id","run_id"} while the engine knows the run
//! (until shortly after its end), else 404 "Run not found or already completed".
Response cancel_run(const ApiState& state, std::string_view job_id, std::string_view run_id);

}  // namespace quenza::api
