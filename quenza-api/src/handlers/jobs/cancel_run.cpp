/*
 * Raises the cancel flag of a run through the engine's executor and builds the JSON answer by
 * hand.
 */
#include "handlers/jobs/cancel_run.hpp"

#include "handlers/jobs/log_target.hpp"
#include "http/api_error.hpp"
#include "quenza-model/json/writer.hpp"
#include "quenza-model/log.hpp"

namespace quenza::api {

Response cancel_run(const ApiState& state, std::string_view job_id, std::string_view run_id) {
    log::info(kJobsTarget, "Cancelling run: job={}, run={}", job_id, run_id);
    // The engine alone decides: job_id is only logged and echoed, and the stored record is neither
    // read nor changed here.
    if (!state.executor().cancel(run_id))
        return error_response(ApiError{404, "Run not found or already completed", {}});
    std::string body;
    body.reserve(128);
    body.append("{\"status\":\"cancelled\",\"job_id\":");
    json::append_string(body, job_id);
    body.append(",\"run_id\":");
    json::append_string(body, run_id);
    body.push_back('}');
    return Response::json(200, std::move(body));
}

}  // namespace quenza::api
