#pragma once
// The column-writer base: collects one column of the open row group in encoded
// form. Values go PLAIN-encoded into the open page, presence into a bitmap of
// definition levels; a page that reaches its size or row limit is compressed at
// once and kept as header plus body, ready to be written.
//
// Leaves (one per physical type) append values and keep their statistics.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "parquet/page_compressor.hpp"
#include "parquet/parquet_metadata.hpp"
#include "parquet/writer_options.hpp"

namespace quenza::sink::parquet {

//! A finished column chunk: its pages (header and body each, in file order)
//! and what the footer says about it (data_page_offset is set when written).
struct ColumnChunk {
    std::vector<std::string> pages;
    ColumnChunkMeta meta;
};

class ColumnWriter {
public:
    ColumnWriter(const WriterOptions& options, PageCompressor& compressor);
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
    //! Memory held by the chunk so far: finished pages and the open page's values.
    std::size_t buffered_bytes() const noexcept { return chunk_bytes_ + values_.size() - kLevelsRoom; }

    //! Closes the open page and hands over the chunk; the writer starts a new one.
    ColumnChunk finish_chunk();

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
    PageCompressor& compressor_;
    std::vector<std::uint64_t> defs_;  //!< definition levels of the open page, one bit per row
    std::size_t page_rows_ = 0;
    std::size_t page_nulls_ = 0;
    std::uint64_t chunk_rows_ = 0;
    std::uint64_t chunk_nulls_ = 0;
    std::size_t chunk_bytes_ = 0;
    ColumnChunk chunk_;
    std::string levels_;  //!< scratch: the encoded definition levels of the page being closed
    std::string body_;    //!< scratch: the page body when its levels do not fit in front of the values
    std::string header_;  //!< scratch: the page header
};

//! A writer for a column of the given type.
std::unique_ptr<ColumnWriter> make_column_writer(ParquetColumnType type, const WriterOptions& options,
                                                 PageCompressor& compressor);

}  // namespace quenza::sink::parquet
