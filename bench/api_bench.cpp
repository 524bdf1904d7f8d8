// Per-request work of quenza-api without sockets: the layers and a route
// handler, a status answer, applying one progress event, one stream frame.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include "handlers/jobs/apply_progress.hpp"
#include "handlers/jobs/stream_run.hpp"
#include "http/service.hpp"
#include "quenza-engine/job_executor.hpp"
#include "state/api_state.hpp"

namespace {

using namespace quenza;
using namespace quenza::api;

// Times the service, the progress update and the frame formatter in tight loops on requests, run
// states and events built in memory. The two request benchmarks go through a Server, whose members
// initialise in declaration order: the io_context comes first because the state and the executor
// take its executor, and the service comes last because it takes the state. Nothing here runs that
// io_context, so the figures hold only what handle() does in the calling thread. The other two
// benchmarks call their functions directly.
struct Server {
    boost::asio::io_context io;
    std::shared_ptr<ApiState> state = std::make_shared<ApiState>(
        io.get_executor(), std::make_shared<engine::JobExecutor>(io.get_executor()), ApiSettings{});
    Service service{state, ServiceOptions{}};
};

// Every entity stands at 250,000 of 1,000,000 rows and the run totals are their sums, so 20
// entities give 5,000,000 of 20,000,000 and the same 25 percent.
RunState busy_run(std::size_t entities) {
    RunState run;
    // This id and the job id below are spelled out again in the path of BM_RunStatusAnswer; change
    // them together or the lookup misses.
    run.run_id = "6f1c2a4e-3b7d-4c8e-9f10-112233445566";
    run.job_id = "job-bench";
    run.status = RunStatus::Running;
    run.started_at = "2026-12-16T12:00:00.123456+00:00";
    for (std::size_t i = 0; i < entities; ++i) {
        Workload& w = find_or_create_workload(run, "entity-" + std::to_string(i), "table_" + std::to_string(i));
        w.status = RunStatus::Running;
        w.rows_total = 1'000'000;
        w.rows_generated = 250'000;
        w.progress_percent = 25.0f;
        w.throughput_rows_per_second = 912345.6f;
        w.started_at = run.started_at;
    }
    run.total_rows = entities * 1'000'000;
    run.generated_rows = entities * 250'000;
    run.progress_percent = 25.0f;
    return run;
}

void BM_HealthThroughLayers(benchmark::State& st) {
    Server s;
    Request req = Request::make(boost::beast::http::verb::get, "/health");
    req.headers.set("origin", "http://localhost:5173");
    for (auto _ : st) benchmark::DoNotOptimize(s.service.handle(req));
}
BENCHMARK(BM_HealthThroughLayers);

void BM_RunStatusAnswer(benchmark::State& st) {
    Server s;
    s.state->insert_run(busy_run(static_cast<std::size_t>(st.range(0))));
    const Request req = Request::make(boost::beast::http::verb::get,
                                      "/api/v1/jobs/datagen/run/job-bench/6f1c2a4e-3b7d-4c8e-9f10-112233445566");
    for (auto _ : st) benchmark::DoNotOptimize(s.service.handle(req));
}
// The argument is the number of entities in the run, so the two figures show how the answer's cost
// grows with them.
BENCHMARK(BM_RunStatusAnswer)->Arg(1)->Arg(20);

void BM_ApplyProgressEvent(benchmark::State& st) {
    RunsMap runs;
    RunState run = busy_run(static_cast<std::size_t>(st.range(0)));
    // Copied before the run is moved into the map, because the loop still needs the id.
    const std::string id = run.run_id;
    runs.emplace(id, std::move(run));
    const ProgressEvent event = progress::Progress{"entity-0", "table_0", 251'000, 1'000'000, 25.1f, 912345.6f};
    const std::string now = "2026-12-16T12:00:01.5+00:00";
    // The map is not reset between iterations, so from the second pass on the event meets a run
    // that already took it.
    for (auto _ : st) apply_progress_event(runs, id, event, now);
}
BENCHMARK(BM_ApplyProgressEvent)->Arg(1)->Arg(20);

void BM_StreamFrame(benchmark::State& st) {
    const ProgressEvent event = progress::Progress{"entity-0", "table_0", 251'000, 1'000'000, 25.1f, 912345.6f};
    for (auto _ : st) benchmark::DoNotOptimize(sse_frame(event));
}
BENCHMARK(BM_StreamFrame);

}  // namespace
