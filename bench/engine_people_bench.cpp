// End-to-end engine figures: one job file (the peers' people job by default) through the
// real generators and sinks, one format at a time.
//
//   engine_people_bench [--job FILE] [--rows N] [--out DIR] FORMAT...
//   FORMAT: csv ndjson json parquet parquet-zstd excel
//
// Prints rows/s, MB written and the process's peak resident memory after each run.
#include <malloc.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quenza-engine/job_executor.hpp"
#include "quenza-model/log.hpp"
#include "quenza-model/request_reader.hpp"

namespace fs = std::filesystem;
using namespace quenza;

namespace {

// Reads one job file, then runs that job once per requested format through the executor and prints
// a line of figures for each. Every format starts from a fresh copy of the job, with its sink
// replaced, its row counts overridden and its output directory emptied. Only the execute() call is
// timed; the output is measured afterwards and then deleted. The first unknown format or
// incomplete run ends the program, so later formats are not tried.
std::uint64_t dir_bytes(const fs::path& dir) {
    std::uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Starts from a default SinkConfig so that no sink setting of the job file leaks into the
// measurement. Returns false for a name it does not know; the caller sets the output directory
// afterwards, because the reset would wipe it.
bool configure(SinkConfig& sink, const std::string& format) {
    sink = SinkConfig{};
    if (format == "csv") sink.sink_type = SinkType::Csv;
    else if (format == "ndjson") sink.sink_type = SinkType::Json;
    else if (format == "json") sink.sink_type = SinkType::Json, sink.json_format = "array";
    else if (format == "parquet") sink.sink_type = SinkType::Parquet;
    else if (format == "parquet-zstd") sink.sink_type = SinkType::Parquet, sink.parquet_compression = "zstd";
    else if (format == "excel") sink.sink_type = SinkType::Excel;
    else return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // As the server does: keep freed batches in the heap instead of returning them to the kernel.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    // Free memory at the top of the heap goes back to the kernel only once it exceeds 256 MiB, so
    // batches below the 4 MiB mmap threshold can be reused without new page faults.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    std::string job_file = "/work/shared/peers/jobs/people.json";
    std::uint64_t rows = 1000000;
    fs::path out = fs::temp_directory_path() / "quenza-engine-bench";
    std::vector<std::string> formats;
    engine::ExecutorSettings settings;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option given last, without its value, fails the i + 1 < argc test and lands in
        // formats, where it is later refused as an unknown format.
        if (a == "--job" && i + 1 < argc) job_file = argv[++i];
        else if (a == "--rows" && i + 1 < argc) rows = std::stoull(argv[++i]);
        else if (a == "--out" && i + 1 < argc) out = argv[++i];
        else if (a == "--column-threads" && i + 1 < argc)
            settings.column_threads = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        else formats.push_back(a);
    }
    if (formats.empty()) formats = {"csv", "ndjson", "parquet"};

    std::ifstream in(job_file);
    std::stringstream text;
    text << in.rdbuf();
    // A file that cannot be opened leaves the text empty, so it is reported through the reader's
    // error as well.
    auto request = read_run_job_request(text.str());
    if (!request) {
        std::fprintf(stderr, "cannot read %s: %s\n", job_file.c_str(), request.error().text().c_str());
        return 1;
    }
    log::set_backend(nullptr);  // the figures, not the log lines

    boost::asio::io_context io;
    engine::JobExecutor executor(io.get_executor(), settings);
    std::printf("%-14s %10s %9s %12s %9s %10s\n", "format", "rows", "seconds", "rows/s", "MB", "peakRSS_MB");
    for (const std::string& format : formats) {
        DataGenJob job = request->job;
        if (!configure(job.sink, format)) {
            std::fprintf(stderr, "unknown format %s\n", format.c_str());
            return 2;
        }
        fs::path dir = out / format;
        // Deletes whatever the format's directory under --out already holds, so dir_bytes counts
        // this run's files only.
        fs::remove_all(dir);
        job.sink.output_directory = dir.string();
        VolumeMap volumes;
        // Integer division drops the remainder: 1,000,000 rows over 3 entities give 333,333 each,
        // 999,999 in all. The printed rate therefore uses the run's own total_rows.
        std::uint64_t per_entity = job.entities.empty() ? 0 : rows / job.entities.size();
        for (const auto& e : job.entities) volumes[e.name] = per_entity;

        auto start = std::chrono::steady_clock::now();
        auto result = executor.execute(job, "bench-" + format, volumes);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Two failures meet here: execute() returned an error, or the run was carried out but
        // ended in a status other than Completed.
        if (!result || result->status != engine::RunStatus::Completed) {
            std::fprintf(stderr, "%s: run did not complete: %s\n", format.c_str(),
                         result ? result->error.value_or("?").c_str() : result.error().message().c_str());
            return 1;
        }
        std::uint64_t total = result->total_rows;
        // Peak memory covers the process so far, so a later format's figure is never below an
        // earlier one's; use one format per process to compare them.
        std::printf("%-14s %10llu %9.3f %12.0f %9.1f %10.1f\n", format.c_str(), static_cast<unsigned long long>(total),
                    secs, total / secs, dir_bytes(dir) / 1e6, peak_rss_kib() / 1024.0);
        std::fflush(stdout);
        fs::remove_all(dir);
    }
    return 0;
}
