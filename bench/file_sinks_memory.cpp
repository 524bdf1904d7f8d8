// Peak memory of the sinks that hold rows until finalize, for comparison with the
// size of what they write. Run one mode per process and read the printed figures:
//   file_sinks_memory json-array ROWS     JSON array sink, ROWS 10-column records
//   file_sinks_memory excel ROWS          Excel sink
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "quenza-model/json/writer.hpp"
#include "quenza-model/record_batch.hpp"
#include "quenza-sink/factory.hpp"

using namespace quenza;
namespace fs = std::filesystem;

namespace {

// Writes rows to one sink batch by batch, finalizes it, and prints the process's peak memory
// before finalize and at the end, next to the size of the output. The main function picks the sink
// from the mode argument, and run_sink does the writing in a directory named after the process.
// The peak is a high-water mark that never goes down, which is why each mode needs a process of
// its own and why the order of the readings matters.
constexpr std::size_t kBatch = 1000;

RecordBatch make_rows(std::size_t first, std::size_t count) {
    // Built once and shared by every batch, so the column names do not add to the memory being
    // measured.
    static auto keys = std::make_shared<const RecordKeys>(std::vector<std::string>{
        "id", "uuid", "first_name", "last_name", "email", "city", "score", "balance", "active", "created_at"});
    RecordBatch batch(keys, count);
    const char* first_names[] = {"Christopher", "Ann", "Mohammed", "Zoe"};
    const char* last_names[] = {"Smith", "O'Neil", "Nakamura", "Garcia-Lopez"};
    const char* cities[] = {"New York", "Lyon", "Sao Paulo", "Osaka"};
    // Values follow the absolute row number, so batches differ: first = 2000 yields ids 2000 to
    // 2999.
    for (std::size_t i = first; i < first + count; ++i) {
        auto row = batch.append_row();
        row[0] = json::Value::u64(i);
        row[1] = json::Value::string("0b7f3c2e-6a34-4d57-9a8e-" + std::to_string(100000000000 + i * 7919));
        row[2] = json::Value::string(first_names[i % 4]);
        row[3] = json::Value::string(last_names[(i / 4) % 4]);
        row[4] = json::Value::string(std::string(first_names[i % 4]) + "." + std::to_string(i) + "@example.com");
        row[5] = json::Value::string(cities[(i / 16) % 4]);
        row[6] = json::Value::f64(static_cast<double>(i) * 1.37 + 0.25);
        row[7] = json::Value::i64(static_cast<std::int64_t>(i * 977) - 400000);
        row[8] = json::Value::boolean(i % 3 == 0);
        row[9] = json::Value::string("2024-01-31T23:59:" + std::to_string(10 + i % 50) + "Z");
    }
    return batch;
}

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::uintmax_t dir_bytes(const fs::path& dir) {
    std::uintmax_t total = 0;
    for (const auto& e : fs::directory_iterator(dir)) total += e.file_size();
    return total;
}

// A null format leaves json_format unset. Returns 0 on success and 1 as soon as creating, writing
// or finalizing fails.
int run_sink(SinkType type, const char* format, std::size_t rows, const fs::path& dir) {
    SinkConfig config;
    config.sink_type = type;
    config.output_directory = dir.string();
    if (format) config.json_format = format;
    auto sink = sink::create_sink(config);
    if (!sink.ok()) return 1;
    // Writes whole batches only, so ROWS should be a multiple of 1000: 2500 would take three
    // passes and write 3000 records.
    for (std::size_t i = 0; i < rows; i += kBatch) {
        auto r = sink->with_shared([&](sink::Sink& s) { return s.write_batch("entity", make_rows(i, kBatch)); });
        if (!r.ok()) return 1;
    }
    // Has to be read before finalize; afterwards the mark would already include what finalize
    // allocated.
    const long before = peak_rss_kib();
    // Finalize takes the sink exclusively, whereas the writes above needed shared access only.
    auto done = sink->with_exclusive([](sink::Sink& s) { return s.finalize(); });
    if (!done.ok()) {
        std::fprintf(stderr, "%s\n", done.error().message().c_str());
        return 1;
    }
    std::printf("peak RSS before finalize: %ld KiB\n", before);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s json-array|excel ROWS\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::size_t rows = std::stoull(argv[2]);
    const fs::path dir = fs::temp_directory_path() / ("quenza-memory-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Stays 2 for an unknown mode, the same exit code as a wrong argument count; 1 means a sink
    // step failed.
    int rc = 2;
    if (mode == "json-array") rc = run_sink(SinkType::Json, "array", rows, dir);
    else if (mode == "excel") rc = run_sink(SinkType::Excel, nullptr, rows, dir);
    // run_sink has returned by now, so its sink is destroyed before the files are measured.
    if (rc == 0) {
        std::printf("%s rows=%zu output=%ju bytes peak RSS=%ld KiB\n", mode.c_str(), rows, dir_bytes(dir),
                    peak_rss_kib());
    }
    // Runs after a failure too, so no partial output is left in the temporary directory.
    fs::remove_all(dir);
    return rc;
}
