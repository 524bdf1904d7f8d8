// Engine overhead: one run of a 10-column entity into a sink that discards
// its batches. Reports rows per second and the process's peak resident size.
#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "quenza-engine/job_executor.hpp"
#include "quenza-model/log.hpp"

namespace {

using namespace quenza;

// Runs a generated job through the executor into a sink that counts records and drops them, so the
// time left is the engine's own. The settings' factory hands the executor this sink whatever the
// job's sink configuration says. The job has one entity whose ten columns use cheap rules, and
// each iteration executes it again under a new run id. An iteration counts only if the run reports
// exactly the requested number of rows.
class DiscardSink final : public sink::Sink {
public:
    sink::VoidResult initialize() override { return {}; }
    Result<sink::WriteResult, SinkError> write_batch(std::string_view, RecordBatch records) override {
        // Reports every record as written; the benchmark compares the run's rows_written with the
        // rows it asked for.
        return sink::WriteResult{records.size(), 0, std::nullopt, std::nullopt, 0};
    }
    sink::VoidResult finalize() override { return {}; }
    SinkType sink_type() const override { return SinkType::Json; }
    sink::VoidResult test_connection() override { return {}; }
};

DomainEntityColumn column(std::string name, GeneratorType type) {
    DomainEntityColumn c;
    c.name = std::move(name);
    c.generation_rule.type = type;
    return c;
}

DataGenJob ten_column_job(std::uint64_t rows) {
    DomainEntity e;
    e.id = "e1";
    e.name = "events";
    e.table_name = "events";
    const GeneratorType kinds[] = {GeneratorType::Sequence, GeneratorType::Constant, GeneratorType::Null};
    // The kinds repeat every three columns: col0, col3, col6 and col9 are sequences, and constants
    // and nulls get three columns each.
    for (int i = 0; i < 10; ++i) e.columns.push_back(column("col" + std::to_string(i), kinds[i % 3]));
    // The row count travels in the entity itself, since execute() is given an empty third
    // argument.
    e.volume_override = rows;
    DataGenJob job;
    job.id = "bench";
    job.entities.push_back(std::move(e));
    return job;
}

// A high-water mark for the whole process: it never falls, and it includes the setup before the
// loop.
double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void BM_ExecuteTenColumns(benchmark::State& state) {
    log::set_backend(nullptr);  // no log output while measuring
    const auto rows = static_cast<std::uint64_t>(state.range(0));
    boost::asio::io_context io;  // clean-up timers are never run here
    engine::ExecutorSettings settings;
    settings.sink_factory = [](SinkConfig) -> Result<sink::SharedSink, SinkError> {
        return sink::SharedSink(std::make_unique<DiscardSink>());
    };
    engine::JobExecutor executor(io.get_executor(), settings);
    const DataGenJob job = ten_column_job(rows);
    std::uint64_t run = 0;
    for (auto _ : state) {
        auto result = executor.execute(job, "run-" + std::to_string(run++), {});
        if (!result.ok() || result->rows_written != rows) state.SkipWithError("run did not write every row");
    }
    // kIsRate divides the total by elapsed time, which UseRealTime makes wall-clock time.
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(rows * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_ExecuteTenColumns)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
