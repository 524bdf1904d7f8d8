#include "quenza-sink/json_sink.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "../entity_buffers.hpp"
#include "../locked_append.hpp"
#include "../thread_buffer.hpp"
#include "quenza-model/log.hpp"
#include "quenza-sink/file_sink.hpp"
#include "record_text.hpp"

namespace quenza::sink {
namespace {

constexpr std::string_view kTarget = "quenza_sink::json";

// An entity's array file while the run goes on: the elements are appended, as the
// text they have in the file, to a temporary file in the target's directory, which
// finalize closes with "]" and puts in place. Memory stays flat whatever the row count,
// and a reader never sees half an array. Once a batch of an entity is lost, its array
// never appears: a shorter array would pass for a complete result.
struct ArrayFile {
    std::mutex mutex;
    std::optional<AtomicFile> file;  //!< created with the entity's first batch; open only during a batch
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;
    std::optional<SinkError> broken;  //!< rows of this entity were lost; its file is gone
};

class JsonSink final : public FileSink {
public:
    JsonSink(std::filesystem::path output_dir, SinkConfig config, JsonFormat format)
        : FileSink(std::move(output_dir), std::move(config), {"JSON", kTarget}), format_(format) {}

    Result<WriteResult, SinkError> write_batch(std::string_view entity_name, RecordBatch records) override {
        if (records.empty()) return WriteResult{};
        return format_ == JsonFormat::Ndjson ? append_lines(entity_name, records)
                                             : buffer_elements(entity_name, records);
    }

    VoidResult finalize() override {
        if (format_ == JsonFormat::Array) {
            if (auto written = write_array_files(); !written.ok()) return written;
        }
        log::info(kTarget, "JSON sink finalized. Total bytes written: {}",
                  total_bytes_.load(std::memory_order_relaxed));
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

        ArrayFile* entity = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto& slot = arrays_.get_or_create(entity_name);
            if (!slot) slot = std::make_unique<ArrayFile>();
            entity = slot.get();
        }
        std::lock_guard lock(entity->mutex);
        if (entity->broken) return make_err(*entity->broken);
        VoidResult appended = append_elements(*entity, entity_name, text.text());
        if (!appended.ok()) {
            // The entity's array can no longer be whole: its file is dropped now (which
            // also frees the space it took) and never put in place.
            entity->file.reset();
            entity->broken = appended.error();
            return make_err(std::move(appended).error());
        }
        entity->records += records.size();
        return WriteResult{records.size(), 0, std::nullopt, std::nullopt, 0};
    }

    // Appends one batch's elements to the entity's file, creating the file with the first.
    VoidResult append_elements(ArrayFile& entity, std::string_view entity_name, std::string_view elements) {
        if (!entity.file) {
            auto path = build_output_path(entity_name, "json");
            if (!path.ok()) return make_err(std::move(path).error());
            auto file = AtomicFile::create(*path);
            if (!file.ok()) return make_err(std::move(file).error());
            entity.file.emplace(std::move(*file));
            if (auto w = entity.file->write("[\n"); !w.ok()) return w;
            entity.bytes = 2;
        }
        const std::string_view separator = entity.records ? ",\n" : "";
        if (auto w = entity.file->write(separator); !w.ok()) return w;
        if (auto w = entity.file->write(elements); !w.ok()) return w;
        // Between batches a named temporary file lets its descriptor go: a run may have
        // more entities than the process may have files open.
        if (auto closed = entity.file->suspend(); !closed.ok()) return closed;
        entity.bytes += separator.size() + elements.size();
        return {};
    }

    VoidResult write_array_files() {
        std::lock_guard lock(mutex_);
        for (const auto& [entity_name, entity] : arrays_.items()) {
            std::lock_guard entity_lock(entity->mutex);
            // An entity that lost a batch has no file any more, and gets none.
            if (!entity->file) continue;
            // The name is decided now, so a {timestamp} pattern takes the time of finalize.
            auto path = build_output_path(entity_name, "json");
            if (!path.ok()) return make_err(std::move(path).error());
            if (auto w = entity->file->write("\n]"); !w.ok()) return w;
            if (auto c = entity->file->commit_to(*path); !c.ok()) return c;
            entity->file.reset();
            total_bytes_.fetch_add(entity->bytes + 2, std::memory_order_relaxed);
            log::info(kTarget, "Wrote {} records to {}", entity->records, path->string());
        }
        return {};
    }

    JsonFormat format_;
    std::mutex mutex_;
    EntityBuffers<std::unique_ptr<ArrayFile>> arrays_;  //!< array mode only; the map is guarded by mutex_
    //! Bytes this sink has written: appended NDJSON lines, whole array files.
    std::atomic<std::uint64_t> total_bytes_{0};
};

}  // namespace

std::unique_ptr<Sink> make_json_sink(std::filesystem::path output_dir, SinkConfig config, JsonFormat format) {
    return std::make_unique<JsonSink>(std::move(output_dir), std::move(config), format);
}

}  // namespace quenza::sink
