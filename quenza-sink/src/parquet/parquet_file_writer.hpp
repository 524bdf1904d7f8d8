#pragma once
// One Parquet file in the making: the schema as columns appear, the open row
// group in its column writers, and the closed row groups: the newest in memory,
// older ones in a temporary spill file, so memory stays bounded by two row
// groups. write_to() lays out the whole file: magic, row groups with their
// column chunks contiguous and in column-name order, footer.
//
// Everything but compress_pending() runs under the owner's lock; compress_pending()
// may run on any thread at any time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parquet/column_writer.hpp"
#include "block_arena.hpp"
#include "parquet/page_compression_queue.hpp"
#include "parquet/parquet_metadata.hpp"
#include "parquet/spill_file.hpp"
#include "parquet/writer_options.hpp"
#include "quenza-sink/file_sink.hpp"
#include "quenza-sink/parquet_sink.hpp"

namespace quenza::sink::parquet {

//! The created_by text of our files.
std::string_view created_by();

class ParquetFileWriter {
public:
    ParquetFileWriter(ParquetCompression compression, WriterOptions options, std::filesystem::path spill_dir);
    ~ParquetFileWriter();
    ParquetFileWriter(const ParquetFileWriter&) = delete;
    ParquetFileWriter& operator=(const ParquetFileWriter&) = delete;

    std::size_t column_count() const noexcept { return schema_.size(); }
    const ColumnSchema& column(std::size_t index) const noexcept { return schema_[index]; }
    ColumnWriter& writer(std::size_t index) noexcept { return *writers_[index]; }

    //! Adds a column. Rows written before it are nulls in it.
    std::size_t add_column(std::string name, ParquetColumnType type);

    //! Rows that still fit into the open row group.
    std::uint64_t room_in_row_group() const noexcept { return options_.row_group_rows - group_rows_; }

    //! Declares `count` more rows complete (appended to every column) and closes
    //! the row group when it is full.
    VoidResult commit_rows(std::uint64_t count);

    //! Compresses the pages that are waiting; call it without the owner's lock.
    void compress_pending() { queue_.run(); }

    std::uint64_t total_rows() const noexcept { return total_rows_; }

    //! Writes the complete file. The open row group is closed first; everything
    //! stays, so the file can be written again.
    VoidResult write_to(AtomicFile& file);

private:
    struct StoredChunk {
        ColumnChunkMeta meta;
        std::vector<std::string_view> pages;  //!< the pages (in the group's arena), unless spilled
        std::optional<std::uint64_t> spill_offset;
    };
    struct StoredRowGroup {
        std::uint64_t num_rows = 0;
        std::vector<StoredChunk> chunks;    //!< by column index; later columns have none
        std::unique_ptr<BlockArena> arena;  //!< holds the pages until they are spilled
    };

    VoidResult close_row_group();
    VoidResult spill(StoredRowGroup& group);
    VoidResult codec_status() const;
    //! A chunk whose pages are all compressed, as it is kept until written.
    static StoredChunk settle(ColumnChunk chunk);
    VoidResult write_pages(AtomicFile& file, const std::vector<std::string_view>& pages);

    WriterOptions options_;
    PageCompressionQueue queue_;
    std::unique_ptr<BlockArena> arena_;        //!< pages of the open row group
    std::unique_ptr<BlockArena> spare_arena_;  //!< a spilled row group's memory, for the next one
    std::filesystem::path spill_dir_;
    std::optional<SpillFile> spill_;
    std::vector<ColumnSchema> schema_;  //!< in order of appearance
    std::vector<std::unique_ptr<ColumnWriter>> writers_;
    std::vector<StoredRowGroup> row_groups_;
    std::uint64_t group_rows_ = 0;
    std::uint64_t total_rows_ = 0;
};

}  // namespace quenza::sink::parquet
