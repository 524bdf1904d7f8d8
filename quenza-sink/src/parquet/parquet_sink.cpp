#include "quenza-sink/parquet_sink.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "parquet/column_conversion.hpp"
#include "parquet/parquet_file_writer.hpp"
#include "parquet/parquet_sink_options.hpp"
#include "quenza-model/log.hpp"
#include "quenza-sink/file_sink.hpp"

namespace quenza::sink {
namespace {

namespace fs = std::filesystem;
using parquet::ParquetColumnType;

constexpr std::string_view kTarget = "quenza_sink::parquet";
constexpr std::size_t kNoKey = SIZE_MAX;

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// One entity's file in the making. Under the entity's own lock a batch only gets
// its turn and its place in the rows; it is then encoded into the columns
// without the lock, each column taking the batches in the order of their turns,
// so batches of one entity never interleave while several writers encode
// different columns at once. Full pages are compressed by the writers too.
struct EntityFile {
    EntityFile(std::string entity_name, ParquetCompression compression, const parquet::WriterOptions& options,
               const fs::path& spill_dir)
        : name(std::move(entity_name)), writer(compression, options, spill_dir) {}

    const std::string name;
    std::mutex mutex;
    parquet::ParquetFileWriter writer;
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> columns_by_name;
    // The key list of the last batch and where its keys went: every batch of one
    // generated entity shares one key list, so the lookup runs once per entity.
    std::shared_ptr<const RecordKeys> last_keys;
    std::vector<std::size_t> key_columns;
    //! Per column: the batch's key that fills it, or kNoKey (nulls). Made anew
    //! when the key list changes; batches in flight keep the one they were planned with.
    std::shared_ptr<const std::vector<std::size_t>> key_of_column;
    //! A failure that lost rows: the entity's file must not appear.
    std::optional<SinkError> failure;
};

class ParquetSink final : public FileSink {
public:
    ParquetSink(fs::path output_dir, SinkConfig config, ParquetCompression compression,
                const parquet::WriterOptions& options)
        : FileSink(std::move(output_dir), std::move(config), {"Parquet", kTarget}),
          compression_(compression),
          options_(options) {}

    Result<WriteResult, SinkError> write_batch(std::string_view entity_name, RecordBatch records) override {
        const std::size_t rows = records.size();
        WriteResult result;
        if (rows == 0) return result;
        EntityFile& entity = entity_for(entity_name);
        std::optional<parquet::ParquetFileWriter::Batch> batch;
        std::shared_ptr<const std::vector<std::size_t>> key_of_column;
        {
            std::lock_guard lock(entity.mutex);
            if (entity.failure) return make_err(*entity.failure);
            auto planned = plan_batch(entity, records);
            if (!planned) {
                entity.failure = planned.error();
                return make_err(std::move(planned).error());
            }
            batch.emplace(std::move(*planned));
            key_of_column = entity.key_of_column;
        }
        // Text values are formatted here; kept per thread so that it grows once.
        thread_local std::string scratch;
        entity.writer.encode(*batch, [&](parquet::ColumnWriter& writer, std::size_t column,
                                         parquet::ParquetColumnType type, std::size_t first, std::size_t count) {
            const std::size_t key = column < key_of_column->size() ? (*key_of_column)[column] : kNoKey;
            if (key == kNoKey) writer.append_nulls(count);
            else parquet::append_values(writer, type, records, key, first, count, scratch);
        });
        // Pages filled by this batch (or others) are compressed here, so the
        // writers of one entity compress in parallel.
        if (auto finished = entity.writer.finish_batch(*batch); !finished) {
            std::lock_guard lock(entity.mutex);
            if (!entity.failure) entity.failure = finished.error();
            return make_err(std::move(finished).error());
        }
        result.records_written = rows;
        return result;
    }

    VoidResult finalize() override {
        std::shared_lock lock(entities_mutex_);
        for (const auto& entity : entities_) {
            std::lock_guard entity_lock(entity->mutex);
            auto written = write_entity_file(*entity);
            if (!written) return make_err(std::move(written).error());
            log::info(kTarget, "Wrote {} records to {} ({} bytes)", written->records_written, *written->file_path,
                      *written->bytes_written);
        }
        return {};
    }

    SinkType sink_type() const override { return SinkType::Parquet; }

private:
    EntityFile& entity_for(std::string_view name) {
        {
            std::shared_lock lock(entities_mutex_);
            if (auto it = by_name_.find(name); it != by_name_.end()) return *it->second;
        }
        std::unique_lock lock(entities_mutex_);
        if (auto it = by_name_.find(name); it != by_name_.end()) return *it->second;
        auto& entity = entities_.emplace_back(
            std::make_unique<EntityFile>(std::string(name), compression_, options_, output_dir()));
        by_name_.emplace(entity->name, entity.get());
        return *entity;
    }

    // Gives a batch its turn. A key new to the entity adds a column typed by its
    // first value; columns the batch lacks get nulls.
    Result<parquet::ParquetFileWriter::Batch, SinkError> plan_batch(EntityFile& entity, const RecordBatch& batch) {
        parquet::ParquetFileWriter& writer = entity.writer;
        const RecordKeys& keys = batch.keys();
        if (entity.last_keys.get() != &keys) {
            entity.key_columns.clear();
            for (std::size_t key = 0; key < keys.size(); ++key) {
                auto it = entity.columns_by_name.find(keys[key]);
                if (it == entity.columns_by_name.end()) {
                    const auto type = parquet::column_type_of(batch.row(0)[key]);
                    it = entity.columns_by_name.emplace(keys[key], writer.add_column(keys[key], type)).first;
                }
                entity.key_columns.push_back(it->second);
            }
            entity.last_keys = batch.keys_ptr();
            auto key_of_column = std::make_shared<std::vector<std::size_t>>(writer.column_count(), kNoKey);
            for (std::size_t key = 0; key < entity.key_columns.size(); ++key)
                (*key_of_column)[entity.key_columns[key]] = key;
            entity.key_of_column = std::move(key_of_column);
        }
        return writer.plan_batch(batch.size());
    }

    Result<WriteResult, SinkError> write_entity_file(EntityFile& entity) {
        const auto start = std::chrono::steady_clock::now();
        if (entity.failure) return make_err(*entity.failure);
        auto path = build_output_path(entity.name, "parquet");
        if (!path) return make_err(std::move(path).error());
        if (entity.writer.column_count() == 0)
            return make_err(SinkError::write_failed(
                "Invalid argument error: must either specify a row count or at least one column"));
        std::error_code ec;
        if (fs::is_directory(*path, ec))
            return make_err(SinkError::file_error("Failed to create file: " + os_error_text(EISDIR)));

        // The file appears under its name only when complete; a failure leaves none.
        if (auto written = entity.writer.write_file(*path); !written) return make_err(std::move(written).error());

        const std::uintmax_t size = fs::file_size(*path, ec);
        const std::uint64_t rows = entity.writer.total_rows();
        log::debug(kTarget, "Wrote {} Parquet records to {} in {}ms", rows, path->string(), elapsed_ms(start));
        WriteResult result;
        result.records_written = rows;
        result.bytes_written = ec ? 0 : static_cast<std::uint64_t>(size);
        result.file_path = path->string();
        result.duration_ms = elapsed_ms(start);
        return result;
    }

    const ParquetCompression compression_;
    const parquet::WriterOptions options_;
    std::shared_mutex entities_mutex_;
    std::vector<std::unique_ptr<EntityFile>> entities_;  //!< in order of first appearance
    std::unordered_map<std::string_view, EntityFile*, NameHash, std::equal_to<>> by_name_;
};

}  // namespace

std::unique_ptr<Sink> make_parquet_sink(fs::path output_dir, SinkConfig config, ParquetCompression compression,
                                        const parquet::WriterOptions& options) {
    return std::make_unique<ParquetSink>(std::move(output_dir), std::move(config), compression, options);
}

std::unique_ptr<Sink> make_parquet_sink(fs::path output_dir, SinkConfig config, ParquetCompression compression) {
    return make_parquet_sink(std::move(output_dir), std::move(config), compression, parquet::WriterOptions{});
}

}  // namespace quenza::sink
