#pragma once
// The column-writer base: collects one column of the open row group in encoded
// form. Values go PLAIN-encoded into the open page, presence into a bitmap of
// definition levels; a page that reaches its size or row limit is closed and
// handed to the compression queue, keeping its place in the chunk.
//
// Leaves (one per physical type) append values and keep their statistics.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "parquet/page_compression_queue.hpp"
#include "parquet/parquet_metadata.hpp"
#include "parquet/writer_options.hpp"

namespace quenza::sink::parquet {

//! A finished column chunk: its pages in file order (some may still be queued
//! for compression), its row count and statistics.
struct ColumnChunk {
    std::vector<std::unique_ptr<PageSlot>> pages;
    std::uint64_t num_values = 0;
    ChunkStatistics statistics;
};

class ColumnWriter {
public:
    ColumnWriter(const WriterOptions& options, PageCompressionQueue& queue);
    virtual ~ColumnWriter() = default;
    ColumnWriter(const ColumnWriter&) = delete;
    ColumnWriter& operator=(const ColumnWriter&) = delete;

    void append_null() {
        ++page_nulls_;
        advance_row();
    }
    void append_nulls(std::size_t count);

    //! Rows appended since the last finish_chunk().
    std::uint64_t rows() const noexcept { return chunk_rows_ + page_rows_; }
    //! Memory held by the chunk so far: its closed pages (compressed, or still
    //! waiting for it) and the open page's values.
    std::size_t buffered_bytes() const noexcept {
        return static_cast<std::size_t>(held_bytes_.load(std::memory_order_relaxed)) + values_.size() - kLevelsRoom;
    }

    //! Closes the open page (it goes to the compression queue).
    void close_page() { flush_page(); }
    //! Hands over the chunk and starts a new one. Call it after close_page(), once
    //! the queue is idle, so that no page of the chunk is still being compressed.
    ColumnChunk take_chunk();

protected:
    //! Records a present value whose bytes the leaf has just appended to values_.
    void value_appended() {
        defs_[page_rows_ >> 6] |= std::uint64_t{1} << (page_rows_ & 63);
        advance_row();
    }

    //! Leaves with partial bytes (booleans) complete them before a page closes.
    virtual void finish_page_values() {}
    //! Moves the chunk's min/max into `stats` (PLAIN bytes) and resets them.
    virtual void take_min_max(ChunkStatistics& stats) = 0;

    //! The open page: kLevelsRoom bytes kept free for the definition levels, then
    //! the PLAIN-encoded values. Levels that fit go in front of the values, so the
    //! page body needs no copy before compression.
    std::string values_;
    static constexpr std::size_t kLevelsRoom = 64;

private:
    void advance_row() {
        if (++page_rows_ >= options_.page_rows || values_.size() >= page_limit_) flush_page();
    }
    void flush_page();

    const WriterOptions& options_;
    const std::size_t page_limit_;  //!< values_ size at which a page closes
    PageCompressionQueue& queue_;
    std::vector<std::uint64_t> defs_;  //!< definition levels of the open page, one bit per row
    std::size_t page_rows_ = 0;
    std::size_t page_nulls_ = 0;
    std::uint64_t chunk_rows_ = 0;
    std::uint64_t chunk_nulls_ = 0;
    ColumnChunk chunk_;
    //! Bytes of the chunk's closed pages; compressing threads update it.
    std::atomic<std::int64_t> held_bytes_{0};
    std::string levels_;  //!< scratch: the encoded definition levels of the page being closed
};

//! A writer for a column of the given type.
std::unique_ptr<ColumnWriter> make_column_writer(ParquetColumnType type, const WriterOptions& options,
                                                 PageCompressionQueue& queue);

}  // namespace quenza::sink::parquet
