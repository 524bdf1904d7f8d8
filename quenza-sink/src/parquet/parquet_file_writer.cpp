#include "parquet/parquet_file_writer.hpp"

#include <algorithm>
#include <numeric>

#ifndef QUENZA_VERSION
#error "QUENZA_VERSION must name the program version"
#endif

namespace quenza::sink::parquet {

std::string_view created_by() { return "quenza-api version " QUENZA_VERSION; }

ParquetFileWriter::ParquetFileWriter(ParquetCompression compression, WriterOptions options,
                                     std::filesystem::path spill_dir)
    : options_(options), queue_(compression), arena_(std::make_unique<BlockArena>()), spill_dir_(std::move(spill_dir)) {
    queue_.use_arena(arena_.get());
}

// Pages may still be on their way through the queue; they must not outlive their slots.
ParquetFileWriter::~ParquetFileWriter() { queue_.wait_idle(); }

std::size_t ParquetFileWriter::add_column(std::string name, ParquetColumnType type) {
    schema_.push_back(ColumnSchema{std::move(name), type});
    writers_.push_back(make_column_writer(type, options_, queue_));
    writers_.back()->append_nulls(group_rows_);
    return schema_.size() - 1;
}

VoidResult ParquetFileWriter::commit_rows(std::uint64_t count) {
    group_rows_ += count;
    total_rows_ += count;
    if (auto status = codec_status(); !status) return status;
    std::size_t buffered = 0;
    for (const auto& writer : writers_) buffered += writer->buffered_bytes();
    if (group_rows_ >= options_.row_group_rows || buffered >= options_.row_group_bytes) return close_row_group();
    return {};
}

VoidResult ParquetFileWriter::codec_status() const {
    if (auto failure = queue_.failure()) return make_err(SinkError::write_failed(*failure));
    return {};
}

VoidResult ParquetFileWriter::close_row_group() {
    for (auto& writer : writers_) writer->close_chunk();
    queue_.wait_idle();
    StoredRowGroup group;
    group.num_rows = group_rows_;
    group.chunks.reserve(writers_.size());
    for (auto& writer : writers_) group.chunks.push_back(settle(writer->take_chunk()));
    group.arena = std::move(arena_);
    row_groups_.push_back(std::move(group));
    group_rows_ = 0;
    // Only the newest closed row group stays in memory (often the last one, which
    // then goes straight into the file); older ones move to the spill file, and
    // the next row group's pages take over their memory.
    VoidResult spilled;
    if (row_groups_.size() >= 2) spilled = spill(row_groups_[row_groups_.size() - 2]);
    arena_ = spare_arena_ ? std::move(spare_arena_) : std::make_unique<BlockArena>();
    queue_.use_arena(arena_.get());
    if (auto status = codec_status(); !status) return status;
    return spilled;
}

ParquetFileWriter::StoredChunk ParquetFileWriter::settle(ColumnChunk chunk) {
    StoredChunk stored;
    stored.meta.num_values = chunk.num_values;
    stored.meta.statistics = std::move(chunk.statistics);
    stored.pages.reserve(chunk.pages.size());
    stored.meta.pages.reserve(chunk.pages.size());
    for (auto& page : chunk.pages) {
        stored.meta.total_uncompressed_size += page->uncompressed_size;
        stored.meta.total_compressed_size += page->bytes.size();
        stored.pages.push_back(page->bytes);
        stored.meta.pages.push_back(std::move(page->info));
    }
    return stored;
}

VoidResult ParquetFileWriter::spill(StoredRowGroup& group) {
    for (StoredChunk& chunk : group.chunks) {
        if (chunk.spill_offset) continue;
        if (!spill_) {
            auto created = SpillFile::create(spill_dir_);
            if (!created)
                return make_err(
                    SinkError::write_failed("Failed to create temporary row-group file: " + created.error()));
            spill_.emplace(std::move(*created));
        }
        auto offset = spill_->append(chunk.pages);
        if (!offset)
            return make_err(SinkError::write_failed("Failed to write temporary row-group file: " + offset.error()));
        chunk.spill_offset = *offset;
        std::vector<std::string_view>().swap(chunk.pages);
    }
    if (group.arena) {
        group.arena->reset();
        spare_arena_ = std::move(group.arena);
    }
    return {};
}

VoidResult ParquetFileWriter::write_pages(AtomicFile& file, const std::vector<std::string_view>& pages) {
    for (std::string_view page : pages)
        if (auto written = file.write(page); !written) return written;
    return {};
}

VoidResult ParquetFileWriter::write_to(AtomicFile& file) {
    if (auto status = codec_status(); !status) return status;
    if (group_rows_ > 0)
        if (auto closed = close_row_group(); !closed) return closed;

    // Columns appear in the file in byte-wise order of their names.
    std::vector<std::size_t> order(schema_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [this](std::size_t a, std::size_t b) { return schema_[a].name < schema_[b].name; });

    FileMeta meta;
    meta.codec = queue_.codec();
    meta.num_rows = total_rows_;
    meta.created_by = created_by();
    for (std::size_t column_idx : order) meta.schema.push_back(schema_[column_idx]);

    if (auto written = file.write(kMagic); !written) return written;
    std::uint64_t offset = kMagic.size();
    for (const StoredRowGroup& group : row_groups_) {
        RowGroupMeta& group_meta = meta.row_groups.emplace_back();
        group_meta.num_rows = group.num_rows;
        group_meta.file_offset = offset;
        for (std::size_t column_idx : order) {
            ColumnChunkMeta chunk_meta;
            if (column_idx < group.chunks.size()) {
                const StoredChunk& chunk = group.chunks[column_idx];
                chunk_meta = chunk.meta;
                if (chunk.spill_offset) {
                    auto copied = spill_->copy_to(file.fd(), *chunk.spill_offset, chunk.meta.total_compressed_size);
                    if (!copied) return make_err(SinkError::write_failed(copied.error()));
                } else if (auto written = write_pages(file, chunk.pages); !written) {
                    return written;
                }
            } else {
                // The column appeared after this row group closed: all of its rows are null.
                auto nulls = make_column_writer(schema_[column_idx].type, options_, queue_);
                nulls->append_nulls(group.num_rows);
                nulls->close_chunk();
                queue_.wait_idle();
                if (auto status = codec_status(); !status) return status;
                StoredChunk chunk = settle(nulls->take_chunk());
                if (auto written = write_pages(file, chunk.pages); !written) return written;
                chunk_meta = std::move(chunk.meta);
            }
            chunk_meta.offset = offset;
            offset += chunk_meta.total_compressed_size;
            group_meta.columns.push_back(std::move(chunk_meta));
        }
    }

    // The page index: every column index, then every offset index, between the row groups and the footer.
    std::string index;
    for (RowGroupMeta& group_meta : meta.row_groups) {
        for (std::size_t i = 0; i < group_meta.columns.size(); ++i) {
            ColumnChunkMeta& chunk = group_meta.columns[i];
            const std::size_t before = index.size();
            if (write_column_index(index, meta.schema[i].type, chunk))
                chunk.column_index = IndexLocation{offset + before, static_cast<std::uint32_t>(index.size() - before)};
        }
    }
    for (RowGroupMeta& group_meta : meta.row_groups) {
        for (ColumnChunkMeta& chunk : group_meta.columns) {
            const std::size_t before = index.size();
            write_offset_index(index, chunk);
            chunk.offset_index = IndexLocation{offset + before, static_cast<std::uint32_t>(index.size() - before)};
        }
    }
    if (auto written = file.write(index); !written) return written;

    std::string footer;
    write_file_metadata(footer, meta);
    const auto footer_size = static_cast<std::uint32_t>(footer.size());
    for (int i = 0; i < 4; ++i) footer.push_back(static_cast<char>(footer_size >> (8 * i)));
    footer.append(kMagic);
    return file.write(footer);
}

}  // namespace quenza::sink::parquet
