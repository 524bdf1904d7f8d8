#pragma once
// One Parquet file in the making: the schema as columns appear, the open row
// groups in their column writers, and the closed row groups, which go to a
// temporary spill file in their order, so memory holds only the open groups
// and the closed ones on their way there.
// write_file() lays out the whole file: magic, row groups with their column
// chunks contiguous and in column-name order, footer; unless a column came
// late, the spill file itself becomes the file.
//
// Batches go in as a pipeline over the columns. plan_batch(), under the
// owner's lock, gives a batch its turn (a ticket) and its rows' place in the
// row groups. encode() then runs without the lock: it appends the batch to one
// column after the other, each column taking the batches in ticket order, so
// while one writer fills a column the next writer fills the column before it.
// A row group closes when the first batch past it reaches each column; that
// batch's finish_batch() waits for the group's pages to be compressed (helping
// with them) and moves it to the spill file.
//
// add_column(), plan_batch() and write_file() run under the owner's lock;
// encode() and finish_batch() run without it, on any thread.

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "block_arena.hpp"
#include "parquet/column_writer.hpp"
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
    struct ColumnState;
    struct GroupState;

public:
    //! One batch's share of the file: its ticket, where its rows go, and the
    //! columns as they were when it was planned.
    class Batch {
    public:
        std::size_t column_count() const noexcept { return columns_.size(); }

    private:
        friend class ParquetFileWriter;
        struct Segment {
            std::size_t first;    //!< first row of the batch in it
            std::size_t count;    //!< rows
            std::uint64_t group;  //!< the row group they go to
        };
        std::uint64_t ticket_ = 0;
        std::vector<Segment> segments_;
        std::uint64_t base_group_ = 0;       //!< groups_[i] is row group base_group_ + i
        std::vector<GroupState*> groups_;    //!< from the group open before the batch to its last
        std::vector<ColumnState*> columns_;  //!< by column index
        std::vector<std::uint64_t> closes_;  //!< row groups the batch closes
    };

    ParquetFileWriter(ParquetCompression compression, WriterOptions options, std::filesystem::path spill_dir);
    ~ParquetFileWriter();
    ParquetFileWriter(const ParquetFileWriter&) = delete;
    ParquetFileWriter& operator=(const ParquetFileWriter&) = delete;

    std::size_t column_count() const noexcept { return columns_.size(); }
    const ColumnSchema& column(std::size_t index) const noexcept { return columns_[index]->schema; }

    //! Adds a column, for the batches planned from now on. Rows planned before
    //! it are nulls in it.
    std::size_t add_column(std::string name, ParquetColumnType type);

    //! Plans a batch of `rows` rows: its ticket and where its rows go. A row
    //! group that is full (in rows, or in memory) is closed by this batch.
    //! Planning that throws (no memory) leaves the writer as it was.
    Result<Batch, SinkError> plan_batch(std::uint64_t rows);

    //! Appends a planned batch to every column, in the batch's turn:
    //! fill(writer, column index, type, first row, row count) appends the rows.
    //! Every planned batch must be encoded, or the batches after it wait for ever.
    //! A batch that throws part way still hands every column on, then rethrows;
    //! the columns no longer line up, so from then on batches only pass their
    //! turns and the file is never written (the rows were lost).
    template <class Fill>
    void encode(const Batch& batch, Fill&& fill) {
        std::exception_ptr failure;
        for (std::size_t column = 0; column < batch.columns_.size(); ++column) {
            ColumnState& state = *batch.columns_[column];
            wait_turn(state, batch.ticket_);
            if (!failure && !broken_.load(std::memory_order_relaxed)) {
                try {
                    for (const Batch::Segment& segment : batch.segments_) {
                        while (state.group < segment.group) close_chunk(batch, state, column);
                        fill(*state.writer, column, state.schema.type, segment.first, segment.count);
                    }
                    state.open_bytes.store(state.writer->open_bytes(), std::memory_order_relaxed);
                } catch (...) {
                    failure = std::current_exception();
                    mark_broken(failure);
                }
            }
            pass_turn(state, batch.ticket_ + 1);
        }
        if (failure) std::rethrow_exception(failure);
    }

    //! After encode(): compresses waiting pages and puts the row groups the batch
    //! closed into the spill file.
    VoidResult finish_batch(const Batch& batch);

    std::uint64_t total_rows() const noexcept { return total_rows_; }

    //! Writes the complete file and puts it in place at `target`, once every
    //! planned batch is finished. The open row group is closed first; everything
    //! stays, so the file can be written again. When the spill file already holds
    //! the file's front (no column came after a row group was spilled), the rest
    //! goes behind it and the spill file itself becomes the file; else the file is
    //! written anew (AtomicFile) and replaces `target` only when complete.
    VoidResult write_file(const std::filesystem::path& target);

private:
    struct ColumnState {
        ColumnState(ColumnSchema column_schema, std::unique_ptr<ColumnWriter> column_writer, std::uint64_t first_ticket,
                    std::uint64_t first_group)
            : schema(std::move(column_schema)),
              writer(std::move(column_writer)),
              turn(static_cast<std::uint32_t>(first_ticket)),
              group(first_group) {}
        const ColumnSchema schema;
        const std::unique_ptr<ColumnWriter> writer;
        //! The ticket of the batch whose turn it is (its low 32 bits: batches in
        //! flight are never that far apart).
        std::atomic<std::uint32_t> turn;
        //! The row group of the open chunk; changed in a batch's turn.
        std::uint64_t group;
        //! open_bytes() of the writer after the last turn.
        std::atomic<std::size_t> open_bytes{0};
    };
    struct GroupState {
        explicit GroupState(std::unique_ptr<BlockArena> pages_arena)
            : arena(std::move(pages_arena)), pages(arena.get()) {}
        std::uint64_t num_rows = 0;  //!< set when the next group starts
        std::unique_ptr<BlockArena> arena;
        PageGroup pages;
        std::vector<ColumnChunk> chunks;  //!< by column index, as they close
    };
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

    //! Records that a batch failed part way (with its exception's text).
    void mark_broken(const std::exception_ptr& failure) noexcept;
    //! A spilled row group's memory if there is one, else new.
    std::unique_ptr<BlockArena> take_arena();
    //! The error of a writer whose rows were lost, if they were.
    std::optional<SinkError> broken_error();
    static void wait_turn(ColumnState& state, std::uint64_t ticket);
    static void pass_turn(ColumnState& state, std::uint64_t ticket);
    //! Closes the column's open chunk and puts it in `group`.
    static void take_chunk(GroupState& group, ColumnState& state, std::size_t column);
    //! In `batch`'s turn: closes the column's chunk of its row group and moves it to the next.
    void close_chunk(const Batch& batch, ColumnState& state, std::size_t column);
    //! Starts the next row group (under the owner's lock).
    void start_group();
    //! Waits for the pages of open group `index` and keeps it as a closed row group.
    void store_group(std::uint64_t index, GroupState& group);
    //! Spills the closed row groups that are next in order.
    void spill_closed_groups();
    VoidResult spill(StoredRowGroup& group, const std::vector<std::size_t>& order);
    //! Column indexes in byte-wise order of the first `count` columns' names.
    std::vector<std::size_t> name_order(std::size_t count) const;
    FileMeta file_meta(const std::vector<std::size_t>& order) const;
    //! True when the file was put in place from the spill file, false when it cannot be.
    Result<bool, SinkError> write_in_place(const std::vector<std::size_t>& order, const std::filesystem::path& target);
    VoidResult write_copy(AtomicFile& file, const std::vector<std::size_t>& order);
    //! The page index (at `offset`) and the footer, with the index locations filled in.
    static std::string index_and_footer(FileMeta& meta, std::uint64_t offset);
    VoidResult codec_status() const;
    //! A codec failure, else a spill failure: either keeps the file from being written.
    VoidResult output_status();
    //! A chunk whose pages are all compressed, as it is kept until written.
    static StoredChunk settle(ColumnChunk chunk);
    VoidResult write_pages(AtomicFile& file, const std::vector<std::string_view>& pages);

    WriterOptions options_;
    PageCompressionQueue queue_;
    std::filesystem::path spill_dir_;
    std::vector<std::unique_ptr<ColumnState>> columns_;  //!< in order of appearance
    std::uint64_t next_ticket_ = 0;
    std::atomic<bool> broken_{false};  //!< a batch failed part way; its text is in broken_text_
    std::uint64_t group_ = 0;          //!< the open row group
    std::uint64_t group_rows_ = 0;
    std::uint64_t total_rows_ = 0;

    //! Guards what follows: the groups in the making, the closed ones, their memory.
    std::mutex groups_mutex_;
    std::map<std::uint64_t, std::unique_ptr<GroupState>> open_groups_;
    std::map<std::uint64_t, StoredRowGroup> row_groups_;
    std::vector<std::unique_ptr<BlockArena>> spare_arenas_;  //!< spilled row groups' memory, for the next ones
    std::optional<SinkError> spill_failure_;
    std::string broken_text_;
    std::vector<std::string> names_;  //!< the columns' names, by index
    std::uint64_t next_spill_ = 0;    //!< the row group to spill next

    //! Guards the spill file while groups are written to it (taken before groups_mutex_).
    std::mutex spill_mutex_;
    //! The magic, then the spilled row groups in order, each with its chunks in column order.
    std::optional<SpillFile> spill_;
    bool placed_ = false;  //!< the spill file became the file (once)
};

}  // namespace quenza::sink::parquet
