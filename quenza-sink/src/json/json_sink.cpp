#include "quenza-sink/json_sink.hpp"

#include <atomic>
#include <mutex>

#include "../entity_buffers.hpp"
#include "../locked_append.hpp"
#include "../thread_buffer.hpp"
#include "quenza-model/log.hpp"
#include "quenza-sink/file_sink.hpp"
#include "record_text.hpp"

namespace quenza::sink {
namespace {

constexpr std::string_view kTarget = "quenza_sink::json";

// An entity's array elements, held as the text they will have in the file: one chunk per
// batch, so memory stays about the size of the file instead of a tree of values per cell.
struct ElementText {
    std::vector<std::string> chunks;  //!< elements of one batch, joined by ",\n"
    std::uint64_t records = 0;
};

class JsonSink final : public FileSink {
public:
    JsonSink(std::filesystem::path output_dir, SinkConfig config, JsonFormat format)
        : FileSink(std::move(output_dir), std::move(config), {"JSON", kTarget}), format_(format) {}

    Result<WriteResult, SinkError> write_batch(std::string_view entity_name, RecordBatch records) override {
        if (records.empty()) return WriteResult{};
        return format_ == JsonFormat::Ndjson ? append_lines(entity_name, records) : buffer_elements(entity_name, records);
    }

    VoidResult finalize() override {
        if (format_ == JsonFormat::Array) {
            if (auto written = write_array_files(); !written.ok()) return written;
        }
        log::info(kTarget, "JSON sink finalized. Total bytes written: {}", total_bytes_.load(std::memory_order_relaxed));
        return {};
    }

    SinkType sink_type() const override { return SinkType::Json; }

private:
    Result<WriteResult, SinkError> append_lines(std::string_view entity_name, const RecordBatch& records) {
        const auto start = std::chrono::steady_clock::now();
        auto path = build_output_path(entity_name, "ndjson");
        if (!path.ok()) return make_err(std::move(path).error());

        ThreadBuffer<1> body;
        append_ndjson_lines(body.text(), records);
        auto size = append_locked(*path, {}, body.text());
        if (!size.ok()) return make_err(std::move(size).error());

        total_bytes_.fetch_add(body.text().size(), std::memory_order_relaxed);
        const std::uint64_t written = records.size();
        std::string file_path = path->string();
        const std::uint64_t ms = elapsed_ms(start);
        log::debug(kTarget, "Wrote {} NDJSON records to {} in {}ms", written, file_path, ms);
        return WriteResult{written, 0, *size, std::move(file_path), ms};
    }

    Result<WriteResult, SinkError> buffer_elements(std::string_view entity_name, const RecordBatch& records) {
        ThreadBuffer<1> text;
        append_pretty_elements(text.text(), records);
        std::string chunk(text.text());  // exactly sized; the thread's buffer is reused
        {
            std::lock_guard lock(mutex_);
            ElementText& entity = buffers_.get_or_create(entity_name);
            entity.chunks.push_back(std::move(chunk));
            entity.records += records.size();
        }
        return WriteResult{records.size(), 0, std::nullopt, std::nullopt, 0};
    }

    VoidResult write_array_files() {
        std::lock_guard lock(mutex_);
        for (const auto& [entity_name, entity] : buffers_.items()) {
            auto path = build_output_path(entity_name, "json");
            if (!path.ok()) return make_err(std::move(path).error());
            // Written beside the target and renamed into place: a reader never sees half
            // an array, and a failure leaves the previous file (or none) behind.
            auto file = AtomicFile::create(*path);
            if (!file.ok()) return make_err(std::move(file).error());
            std::uint64_t bytes = 4;
            VoidResult w = file->write("[\n");
            for (std::size_t i = 0; w.ok() && i < entity.chunks.size(); ++i) {
                if (i) {
                    w = file->write(",\n");
                    bytes += 2;
                }
                if (w.ok()) w = file->write(entity.chunks[i]);
                bytes += entity.chunks[i].size();
            }
            if (w.ok()) w = file->write("\n]");
            if (w.ok()) w = file->commit();
            if (!w.ok()) return w;
            total_bytes_.fetch_add(bytes, std::memory_order_relaxed);
            log::info(kTarget, "Wrote {} records to {}", entity.records, path->string());
        }
        return {};
    }

    JsonFormat format_;
    std::mutex mutex_;
    EntityBuffers<ElementText> buffers_;  //!< array mode only; guarded by mutex_
    //! Bytes this sink has written: appended NDJSON lines, whole array files.
    std::atomic<std::uint64_t> total_bytes_{0};
};

}  // namespace

std::unique_ptr<Sink> make_json_sink(std::filesystem::path output_dir, SinkConfig config, JsonFormat format) {
    return std::make_unique<JsonSink>(std::move(output_dir), std::move(config), format);
}

}  // namespace quenza::sink
