// Throughput of the appending file sinks: four workers call write_batch at once with
// 1000-record, 10-column batches for one entity, as the engine's sink workers do.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quenza-model/record_batch.hpp"
#include "quenza-sink/factory.hpp"

using namespace quenza;
namespace fs = std::filesystem;

namespace {

// Measures how fast four threads can push copies of one prepared batch into a single shared sink.
// Setup builds the sink in a directory of its own and works out how many bytes a batch adds, the
// threads then run write_batches against the global state, and teardown drops the sink and its
// files. The library runs setup before the threads start and teardown after they end, so the
// globals need no lock of their own.
constexpr std::size_t kRows = 1000;

RecordBatch make_rows() {
    auto keys = std::make_shared<const RecordKeys>(std::vector<std::string>{
        "id", "uuid", "first_name", "last_name", "email", "city", "score", "balance", "active", "created_at"});
    RecordBatch batch(keys, kRows);
    const char* first[] = {"Christopher", "Ann", "Mohammed", "Zoe"};
    const char* last[] = {"Smith", "O'Neil", "Nakamura", "Garcia-Lopez"};
    const char* city[] = {"New York", "Lyon", "Sao Paulo", "Osaka"};
    // The three name lists turn at different speeds: first names change every row, last names
    // every 4 and cities every 16. Row 21 gives Ann, O'Neil and Lyon.
    for (std::size_t i = 0; i < kRows; ++i) {
        auto row = batch.append_row();
        row[0] = json::Value::u64(100000 + i);
        // The offset keeps the last group at 12 digits: row 999 ends in 100007911081.
        row[1] = json::Value::string("0b7f3c2e-6a34-4d57-9a8e-" + std::to_string(100000000000 + i * 7919));
        row[2] = json::Value::string(first[i % 4]);
        row[3] = json::Value::string(last[(i / 4) % 4]);
        row[4] = json::Value::string(std::string(first[i % 4]) + "." + std::to_string(i) + "@example.com");
        row[5] = json::Value::string(city[(i / 16) % 4]);
        row[6] = json::Value::f64(static_cast<double>(i) * 1.37 + 0.25);
        // Runs from -400000 at row 0 to 576023 at row 999, so the column holds both signs.
        row[7] = json::Value::i64(static_cast<std::int64_t>(i * 977) - 400000);
        row[8] = json::Value::boolean(i % 3 == 0);
        row[9] = json::Value::string("2024-01-31T23:59:" + std::to_string(10 + i % 50) + "Z");
    }
    return batch;
}

struct Shared {
    fs::path dir;
    std::optional<sink::SharedSink> sink;
    std::uint64_t batch_bytes = 0;
};
Shared g;

void setup(SinkType type) {
    // The process id keeps two benchmark processes from deleting each other's files.
    g.dir = fs::temp_directory_path() / ("quenza-file-sinks-bench-" + std::to_string(::getpid()));
    fs::remove_all(g.dir);
    fs::create_directories(g.dir);
    SinkConfig config;
    config.sink_type = type;
    config.output_directory = g.dir.string();
    config.file_name_pattern = "size-probe";
    // The bytes one batch adds to the file, measured once on a file of its own.
    auto probe = sink::create_sink(config);
    auto first = probe->with_shared([](sink::Sink& s) { return s.write_batch("e", make_rows()); });
    auto second = probe->with_shared([](sink::Sink& s) { return s.write_batch("e", make_rows()); });
    // Takes bytes_written as the file's running total, so the difference leaves out anything
    // written ahead of the first batch, such as a header line.
    g.batch_bytes = *second->bytes_written - *first->bytes_written;
    // Without the probe's file name pattern, the timed sink writes under its default name.
    config.file_name_pattern.reset();
    g.sink = *sink::create_sink(config);
}

void teardown() {
    // The sink goes first, so it is finished with its files before the directory is removed.
    g.sink.reset();
    fs::remove_all(g.dir);
}

void write_batches(benchmark::State& state) {
    const RecordBatch rows = make_rows();
    for (auto _ : state) {
        state.PauseTiming();  // the engine hands its batch over; copying one is not the sink's work
        RecordBatch batch = rows;
        state.ResumeTiming();
        // Called by all four threads at once on the same entity, so contention inside the sink is
        // part of the figure.
        auto r = g.sink->with_shared([&](sink::Sink& s) { return s.write_batch("entity", std::move(batch)); });
        if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    }
    // Each thread reports its own iterations and the library adds them up.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g.batch_bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void BM_CsvWriteBatch(benchmark::State& state) { write_batches(state); }
void BM_NdjsonWriteBatch(benchmark::State& state) { write_batches(state); }

}  // namespace

// A fixed number of batches per worker bounds the files (about 0.5 GB each).
BENCHMARK(BM_CsvWriteBatch)
    ->Setup([](const benchmark::State&) { setup(SinkType::Csv); })
    ->Teardown([](const benchmark::State&) { teardown(); })
    ->Threads(4)
    ->Iterations(1000)
    ->UseRealTime();
// Iterations count per thread, so a benchmark writes 4 x 1000 batches, or 4,000,000 rows.
BENCHMARK(BM_NdjsonWriteBatch)
    ->Setup([](const benchmark::State&) { setup(SinkType::Json); })
    ->Teardown([](const benchmark::State&) { teardown(); })
    ->Threads(4)
    ->Iterations(1000)
    ->UseRealTime();
