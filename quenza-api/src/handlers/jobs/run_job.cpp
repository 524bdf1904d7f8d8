/*
 * Turns a run request into a stored job, a registered run and a pending record, then answers while
 * the work goes on in a spawned task. That task first spawns the progress listener and then awaits
 * the engine. The steps depend on their order: the listener can subscribe only to a registered
 * run, and entity events change only a record that exists.
 */
#include "handlers/jobs/run_job.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "handlers/jobs/log_target.hpp"
#include "handlers/jobs/progress_listener.hpp"
#include "http/api_error.hpp"
#include "http/json_body.hpp"
#include "quenza-engine/timestamp.hpp"
#include "quenza-model/json/writer.hpp"
#include "quenza-model/log.hpp"
#include "quenza-model/request_reader.hpp"
#include "state/spawn_logged.hpp"

namespace quenza::api {

namespace asio = boost::asio;

namespace {

std::string new_run_id() {
    // One generator per thread, because a shared one would need locking; it also saves seeding for
    // each run.
    thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

}  // namespace

Response run_job(const std::shared_ptr<ApiState>& state, const Request& request) {
    // A stopping server takes no new runs: they would end at once, unfinished.
    if (state->executor().stopping()) return error_response(ApiError{503, "Server is shutting down", std::nullopt});
    auto parsed = read_run_job_request(request.body);
    if (!parsed) return json_rejection(parsed.error());
    RunJobRequest& body = *parsed;

    // The store and the run task share this one immutable job, so neither needs a copy.
    auto job = std::make_shared<const DataGenJob>(std::move(body.job));
    log::info(kJobsTarget, "Running job: {}", job->id);
    state->store_job(job);

    std::string run_id = new_run_id();
    state->executor().register_run(run_id);

    RunState record;
    record.run_id = run_id;
    record.job_id = job->id;
    record.status = RunStatus::Pending;
    record.started_at = engine::now_rfc3339();
    // Inserted before the task is spawned, so the record is there for the first event. It says
    // Pending, while the answer below already reports "running".
    state->insert_run(std::move(record));

    // Built before the spawn, which moves job away.
    std::string answer;
    answer.reserve(128);
    answer.append("{\"jobId\":");
    json::append_string(answer, job->id);
    answer.append(",\"runId\":");
    json::append_string(answer, run_id);
    answer.append(",\"status\":\"running\"}");

    auto describe = [run_id] { return "Run task of run " + run_id; };
    spawn_logged(state->io(), run_job_task(state, run_id, std::move(job), std::move(body.volumes)), kJobsTarget,
                 std::move(describe));
    return Response::json(200, std::move(answer));
}

asio::awaitable<void> run_job_task(std::shared_ptr<ApiState> state, std::string run_id,
                                   std::shared_ptr<const DataGenJob> job, VolumeMap volumes) {
    // Subscribed before the engine starts, so the listener sees every event, and
    // keeping the record before any stream can receive the run's end.
    if (auto listener = make_progress_listener(state, run_id)) {
        auto describe = [run_id] { return "Progress listener of run " + run_id; };
        spawn_logged(state->io(), std::move(*listener), kJobsTarget, std::move(describe));
    }

    // Copied because job is moved into async_execute, and the id is still logged after the run
    // ends.
    const std::string job_id = job->id;
    log::info(kJobsTarget, "Background task starting job {} run {}", job_id, run_id);
    // The operation is made outside the co_await expression: GCC 12 mishandles
    // temporaries with destructors inside one.
    auto execution = state->executor().async_execute(std::move(job), run_id, std::move(volumes));
    auto outcome = co_await std::move(execution);
    // The outcome is only logged; an error here doesn't touch the record, which follows the events
    // the listener receives.
    if (outcome) log::info(kJobsTarget, "Job {} run {} completed with status {}", job_id, run_id, outcome->status);
    else log::error(kJobsTarget, "Job {} run {} failed: {}", job_id, run_id, outcome.error().message());
}

}  // namespace quenza::api
