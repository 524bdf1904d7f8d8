/*
 * Copies the run's record out of the shared state and serializes that copy, so later progress
 * can't change an answer being built.
 */
#include "handlers/jobs/run_status.hpp"

#include <fmt/format.h>

#include "http/api_error.hpp"

namespace quenza::api {

Response get_run_status(const ApiState& state, std::string_view job_id, std::string_view run_id) {
    std::optional<RunState> run = state.copy_run(run_id);
    if (!run)
        return error_response(ApiError{404, "Run not found", fmt::format("job_id={}, run_id={}", job_id, run_id)});
    return Response::json(200, run_state_json(*run));
}

}  // namespace quenza::api
