#pragma once
// The column-writer base: collects one column of the open row group in encoded
// form. Presence goes into a bitmap of definition levels, values into the open
// page: PLAIN-encoded, or as indices into the chunk's dictionary while the leaf
// keeps one. A page that reaches its size or row limit is closed (with its
// statistics in its header) and handed to the compression queue, keeping its
// place in the chunk.
//
// A chunk of a type with dictionaries starts dictionary-encoded. It turns PLAIN
// for good when the first page with values would not be smaller that way (the
// chunk then has no dictionary at all), or, from the page where the dictionary
// reaches its bound, for the rest of the chunk. The dictionary page goes in
// front of the chunk's data pages when the chunk closes.
//
// Pages go to the compression queue as pages of the row group set with
// set_page_group(); one thread at a time appends (the owner gives turns).
//
// Leaves (one per physical type) append values and keep their statistics.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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
    Statistics statistics;
};

class ColumnWriter {
public:
    //! `dictionary`: the leaf keeps a dictionary (and WriterOptions allow one).
    ColumnWriter(const WriterOptions& options, PageCompressionQueue& queue, bool dictionary);
    virtual ~ColumnWriter() = default;
    ColumnWriter(const ColumnWriter&) = delete;
    ColumnWriter& operator=(const ColumnWriter&) = delete;

    void append_null() {
        ++page_nulls_;
        advance_row();
    }
    void append_nulls(std::size_t count);

    //! Rows appended since the last take_chunk().
    std::uint64_t rows() const noexcept { return chunk_rows_ + page_rows_; }
    //! Memory held by the open page and the dictionary (the closed pages count
    //! in their PageGroup).
    std::size_t open_bytes() const noexcept {
        return values_.size() - kLevelsRoom + indices_.size() * sizeof(std::uint32_t) + dictionary_plain().size();
    }

    //! The row group that pages closed from now on belong to.
    void set_page_group(PageGroup* group) noexcept { group_ = group; }

    //! Closes the open page and puts the dictionary page, if the chunk has one,
    //! in front of the chunk's pages (all go to the compression queue).
    void close_chunk();
    //! Hands over the chunk and starts a new one. Call it after close_chunk();
    //! the chunk's pages may still be compressing until their group is waited for.
    ColumnChunk take_chunk();

protected:
    //! Records a present value whose PLAIN bytes the leaf has just appended to values_.
    void value_appended() {
        defs_[page_rows_ >> 6] |= std::uint64_t{1} << (page_rows_ & 63);
        advance_row();
    }
    //! Records a present value as an index into the dictionary; `plain_size` is
    //! what the value would take PLAIN-encoded.
    void index_appended(std::uint32_t index, std::size_t plain_size) {
        indices_.push_back(index);
        page_plain_bytes_ += plain_size;
        value_appended();
    }

    //! True while values go into the dictionary.
    bool dictionary_on() const noexcept { return dictionary_on_; }
    //! Bound on the dictionary's PLAIN bytes.
    std::size_t dictionary_bound() const noexcept { return options_.dictionary_bytes; }
    //! The leaf's dictionary refused a new value: the chunk goes on PLAIN (the
    //! open page too when no page has used the dictionary yet and the page stays
    //! within its size that way). The leaf then appends the value PLAIN.
    void dictionary_full();

    //! Leaves with partial bytes (booleans) complete them before a page closes.
    virtual void finish_page_values() {}
    //! Moves the open page's min/max into `page` (PLAIN bytes) and folds them
    //! into the chunk's.
    virtual void take_page_min_max(Statistics& page) = 0;
    //! Moves the chunk's min/max into `chunk` and resets them.
    virtual void take_chunk_min_max(Statistics& chunk) = 0;

    //! The dictionary's entries, PLAIN-encoded (the dictionary page body).
    virtual std::string_view dictionary_plain() const noexcept { return {}; }
    virtual std::size_t dictionary_size() const noexcept { return 0; }
    //! Rewrites the open page's indices_ as PLAIN values in values_.
    virtual void decode_page_to_plain() {}
    virtual void clear_dictionary() {}

    //! The open page: kLevelsRoom bytes kept free for the definition levels, then
    //! the encoded values. Levels that fit go in front of the values, so the
    //! page body needs no copy before compression.
    std::string values_;
    static constexpr std::size_t kLevelsRoom = 64;
    //! Dictionary indices of the open page's values, while the dictionary is on.
    std::vector<std::uint32_t> indices_;

private:
    void advance_row() {
        if (++page_rows_ >= options_.page_rows || values_.size() >= page_limit_) flush_page();
    }
    void flush_page();
    //! Whether the open page, the chunk's first with values, is smaller with the dictionary.
    bool dictionary_pays(std::size_t present) const;
    void drop_dictionary();
    void submit(std::unique_ptr<PageSlot> slot, bool in_front);

    const WriterOptions& options_;
    const std::size_t page_limit_;  //!< values_ size at which a page closes
    const bool dictionary_;         //!< chunks start with a dictionary
    PageCompressionQueue& queue_;
    std::vector<std::uint64_t> defs_;  //!< definition levels of the open page, one bit per row
    std::size_t page_rows_ = 0;
    std::size_t page_nulls_ = 0;
    std::uint64_t page_plain_bytes_ = 0;  //!< PLAIN size of the open page's dictionary-encoded values
    bool dictionary_on_ = false;
    std::size_t dictionary_pages_ = 0;  //!< data pages of the chunk that use the dictionary
    std::uint64_t chunk_rows_ = 0;
    std::uint64_t chunk_nulls_ = 0;
    ColumnChunk chunk_;
    PageGroup* group_ = nullptr;
    std::string levels_;  //!< scratch: the encoded definition levels of the page being closed
};

//! A writer for a column of the given type.
std::unique_ptr<ColumnWriter> make_column_writer(ParquetColumnType type, const WriterOptions& options,
                                                 PageCompressionQueue& queue);

}  // namespace quenza::sink::parquet
