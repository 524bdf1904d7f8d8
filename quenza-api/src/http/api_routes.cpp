// The server's routes, one row each.

#include "handlers/connection/test_connection.hpp"
#include "handlers/health/health.hpp"
#include "handlers/jobs/cancel_run.hpp"
#include "handlers/jobs/run_job.hpp"
#include "handlers/jobs/run_status.hpp"
#include "handlers/jobs/stream_run.hpp"
#include "handlers/sample/sample.hpp"
#include "handlers/sinks/list_sinks.hpp"
#include "http/router.hpp"

namespace quenza::api {
namespace {

// The null second member means that nothing is streamed after the head: the Response holds the
// whole answer.
Reply answer(Response r) { return {std::move(r), nullptr}; }

// Placeholders fill params from left to right, so for this route params[0] is the job id and
// params[1] the run id.
Reply progress_stream(const RouteCall& c) {
    Response head = Response::empty(200);
    head.headers.set(bhttp::field::content_type, "text/event-stream");
    head.headers.set(bhttp::field::cache_control, "no-cache");
    // A HEAD request learns the head without subscribing to anything.
    if (c.request.method == bhttp::verb::head) return answer(std::move(head));
    return {std::move(head), stream_run(c.state, c.params[0], c.params[1], c.span)};
}

}  // namespace

// The table is built on the first call, which C++ makes thread-safe for a local static, and the
// returned reference stays valid for later calls.
const std::vector<Route>& api_routes() {
    using bhttp::verb;
    using B = BodyPolicy;
    using R = RunsOn;
    // Body policy follows what the handler reads, not the verb: cancel is a POST but takes
    // everything from its path, so its body is ignored. A path ending in run/sample/x fits both
    // the status pattern and the sample pattern, so check how the router settles ties before
    // moving those rows. The connection test and the sample are the rows marked Blocking; a
    // handler marked Io should not wait, since it would hold up the connections served there.
    static const std::vector<Route> routes = {
        {verb::get, "/health", B::Ignored, R::Io, [](const RouteCall&) { return answer(health()); }},
        {verb::get, "/ready", B::Ignored, R::Io, [](const RouteCall&) { return answer(ready()); }},
        {verb::post, "/api/v1/jobs/datagen/run", B::Json, R::Io,
         [](const RouteCall& c) { return answer(run_job(c.state, c.request)); }},
        {verb::get, "/api/v1/jobs/datagen/run/{job_id}/{run_id}", B::Ignored, R::Io,
         [](const RouteCall& c) { return answer(get_run_status(*c.state, c.params[0], c.params[1])); }},
        {verb::get, "/api/v1/jobs/datagen/run/{job_id}/{run_id}/stream", B::Ignored, R::Io, progress_stream},
        {verb::post, "/api/v1/jobs/datagen/run/{job_id}/{run_id}/cancel", B::Ignored, R::Io,
         [](const RouteCall& c) { return answer(cancel_run(*c.state, c.params[0], c.params[1])); }},
        {verb::post, "/api/v1/test-data/test-connection", B::Json, R::Blocking,
         [](const RouteCall& c) { return answer(test_sink_connection(c.request)); }},
        {verb::get, "/api/v1/jobs/datagen/{job_id}/sample/{entity}", B::Ignored, R::Blocking,
         [](const RouteCall& c) { return answer(get_sample(*c.state, c.params[0], c.params[1], c.request.query())); }},
        {verb::get, "/api/v1/test-data/sinks", B::Ignored, R::Io,
         [](const RouteCall&) { return answer(list_sinks()); }},
    };
    return routes;
}

}  // namespace quenza::api
