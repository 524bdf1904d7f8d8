#pragma once
// Helpers of the file sink tests: a scratch directory, batches from literals, file contents.

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "quenza-model/record_batch.hpp"
#include "quenza-test/temp_dir.hpp"
#include "quenza-sink/factory.hpp"

namespace quenza::sink::testing {

namespace fs = std::filesystem;
using json::Value;

//! While in scope, files this process writes may not grow past `bytes`; a write past
//! the limit fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limited = old_;
        limited.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool set() const noexcept { return set_; }

private:
    rlimit old_{};
    bool set_ = false;
};

using TempDir = test_support::TempDir;

inline RecordBatch make_batch(std::vector<std::string> keys, std::initializer_list<std::vector<Value>> rows) {
    RecordBatch batch(std::make_shared<const RecordKeys>(std::move(keys)), rows.size());
    for (const auto& values : rows) {
        auto cells = batch.append_row();
        for (std::size_t i = 0; i < values.size() && i < cells.size(); ++i) cells[i] = values[i];
    }
    return batch;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

//! The file names in a directory, sorted.
inline std::vector<std::string> list_dir(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

//! Writes one batch, as the pipeline does: under the sink's shared lock.
inline Result<WriteResult, SinkError> write(const SharedSink& sink, std::string_view entity, RecordBatch batch) {
    return sink.with_shared([&](Sink& s) { return s.write_batch(entity, std::move(batch)); });
}

inline VoidResult finalize(const SharedSink& sink) {
    return sink.with_exclusive([](Sink& s) { return s.finalize(); });
}

//! How many descriptors the process holds.
inline std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

inline SinkConfig file_config(SinkType type, const fs::path& dir) {
    SinkConfig config;
    config.sink_type = type;
    config.output_directory = dir.string();
    return config;
}

inline SharedSink make_sink(const SinkConfig& config) {
    auto sink = create_sink(config);
    if (!sink.ok()) throw std::runtime_error(sink.error().message());
    return *sink;
}

}  // namespace quenza::sink::testing
