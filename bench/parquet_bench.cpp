// Speed and memory of the Parquet sink: one entity of 1,000,000 rows and 10
// columns (text, integers, floats, booleans) per codec, written through the
// sink as the engine does it, in batches of 1000 rows.
//
// Counters: rows/s (generation of the batches is not timed), the file's size,
// and the peak memory the run added over the process's resident size before it
// (peak_mem_MB) with its ratio to the file size (mem_per_file).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "quenza-sink/parquet_sink.hpp"

using namespace quenza;
using V = quenza::json::Value;
namespace fs = std::filesystem;

namespace {

// Generates the same million rows for each codec, writes them through a Parquet sink in batches,
// and reports speed, file size and added memory. The timer is stopped by default and runs only
// around write_batch and finalize. Memory is the difference between the resident size just before
// the first batch and the peak after finalize, so the trim, the baseline reading and the peak
// reset must come in that order before any row is made.
constexpr std::size_t kRows = 1'000'000;
constexpr std::size_t kBatch = 1000;

// Exactly 16 words, so any 4-bit slice of a random number is a valid index.
constexpr std::array<std::string_view, 16> kWords = {"amber",   "birch",  "cobalt", "delta",  "ember",   "fjord",
                                                     "granite", "harbor", "iris",   "jasper", "kestrel", "lumen",
                                                     "meadow",  "nectar", "onyx",   "pebble"};

// A xorshift generator with a fixed seed, so every run gets the same sequence. The state must not
// be zero, since shifts and xors would keep it there.
struct Rng {
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// Resident-set figures of this process, in kB, from /proc/self/status.
long status_kb(std::string_view field) {
    // Each line looks like a name with a colon, a tab and a number in kB. The caller passes the
    // name with its colon, the + 1 skips the tab, and stol stops at the unit. Gives 0 if the field
    // is absent.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size() + 1));
    return 0;
}

// Writing 5 makes Linux set the peak resident size (VmHWM) back to the current one; without it the
// peak of an earlier codec would carry over.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

RecordBatch make_batch(const std::shared_ptr<const RecordKeys>& keys, std::size_t first, Rng& rng) {
    RecordBatch batch(keys, kBatch);
    for (std::size_t i = first; i < first + kBatch; ++i) {
        auto row = batch.append_row();
        const std::uint64_t r = rng.next();
        // Most columns cut their value from bits of the one number r. If its low byte is 0x21, the
        // name is "birch cobalt": 1 picks birch and 2 picks cobalt.
        std::string name = std::string(kWords[r & 15]) + " " + std::string(kWords[(r >> 4) & 15]);
        std::string email = std::string(kWords[(r >> 8) & 15]) + "." + std::to_string(r % 100000) + "@example.com";
        std::string note =
            "order " + std::to_string(i) + " for " + name + " shipped via " + std::string(kWords[(r >> 12) & 15]);
        row[0] = V::u64(i);                                                            // id
        row[1] = V::string(name);                                                      // name
        row[2] = V::string(email);                                                     // email
        row[3] = V::string(note);                                                      // note (heap text)
        row[4] = V::u64((r >> 20) % 1000);                                             // quantity
        // r >> 1 fits a signed 64-bit integer, and taking off 2^62 centres it: the range is -2^62
        // to 2^62 - 1.
        row[5] = V::i64(static_cast<std::int64_t>(r >> 1) - (std::int64_t{1} << 62));  // balance
        row[6] = V::f64(static_cast<double>((r >> 24) % 100000) / 100.0);              // price
        // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53 into
        // the range from 0 up to but not including 1.
        row[7] = V::f64(static_cast<double>(r >> 11) * 0x1.0p-53);                     // score
        row[8] = V::boolean((r >> 40) & 1);                                            // active
        // Three bits decide on null, so about one row in eight has no value here.
        row[9] = ((r >> 41) & 7) == 0 ? V::null() : V::boolean((r >> 44) & 1);         // verified
    }
    return batch;
}

void BM_ParquetSink(benchmark::State& state, sink::ParquetCompression compression) {
    const fs::path dir = fs::temp_directory_path() / ("quenza-parquet-bench-" + std::to_string(::getpid()));
    auto keys = std::make_shared<const RecordKeys>(std::vector<std::string>{
        "id", "name", "email", "note", "quantity", "balance", "price", "score", "active", "verified"});
    std::uintmax_t file_size = 0;
    long peak_kb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir);
        SinkConfig config;
        config.sink_type = SinkType::Parquet;
        auto sink = sink::make_parquet_sink(dir, config, compression);
        if (!sink->initialize().ok()) state.SkipWithError("cannot create the output directory");
        // Created anew per iteration, so each codec and each repetition compresses identical data.
        Rng rng;
        malloc_trim(0);  // what earlier runs freed must not hide this run's growth
        const long base_kb = status_kb("VmRSS:");
        reset_peak_rss();
        for (std::size_t first = 0; first < kRows; first += kBatch) {
            RecordBatch batch = make_batch(keys, first, rng);
            state.ResumeTiming();
            auto written = sink->write_batch("orders", std::move(batch));
            // Stops the clock before the next batch is generated.
            state.PauseTiming();
            if (!written.ok()) state.SkipWithError(written.error().message().c_str());
        }
        state.ResumeTiming();
        auto done = sink->finalize();
        state.PauseTiming();
        if (!done.ok()) state.SkipWithError(done.error().message().c_str());
        // Keeps the largest growth of the iterations. The baseline is subtracted, so memory held
        // before the first batch does not count.
        peak_kb = std::max(peak_kb, status_kb("VmHWM:") - base_kb);
        // Read after finalize, when the file is complete, and before the clean-up below deletes
        // it.
        file_size = fs::file_size(dir / "orders.parquet");
        sink.reset();
        fs::remove_all(dir);
        // The next iteration begins with PauseTiming, which expects a running timer.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kRows), benchmark::Counter::kIsRate);
    state.counters["file_MB"] = static_cast<double>(file_size) / 1e6;
    // The kernel's kB are 1024 bytes while MB here is 10^6, so 100,000 kB shows as 102.4.
    state.counters["peak_mem_MB"] = static_cast<double>(peak_kb) * 1024 / 1e6;
    state.counters["mem_per_file"] = static_cast<double>(peak_kb) * 1024 / static_cast<double>(file_size);
}

using C = sink::ParquetCompression::Codec;
// The second field is the compression level; nullopt means that none is given.
BENCHMARK_CAPTURE(BM_ParquetSink, uncompressed, sink::ParquetCompression{C::Uncompressed, std::nullopt})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ParquetSink, snappy, sink::ParquetCompression{C::Snappy, std::nullopt})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ParquetSink, gzip6, sink::ParquetCompression{C::Gzip, 6})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ParquetSink, lz4, sink::ParquetCompression{C::Lz4, std::nullopt})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ParquetSink, zstd1, sink::ParquetCompression{C::Zstd, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
