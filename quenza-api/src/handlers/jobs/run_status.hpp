#pragma once
// GET /api/v1/jobs/datagen/run/{job_id}/{run_id}: a snapshot of the run's record.

#include <string_view>

#include "http/message.hpp"
#include "state/api_state.hpp"

namespace quenza::api {

//! 200 with the record's JSON, or 404 "Run not found" with the two path texts
//! as details. The path's job id is never compared with the run's.
Response get_run_status(const ApiState& state, std::string_view job_id, std::string_view run_id);

}  // namespace quenza::api
