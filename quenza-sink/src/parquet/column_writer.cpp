/*
 * Collects a column's rows into pages and its pages into a chunk, and hands each finished page to
 * the compression queue. Subclasses supply the values, dictionary and bounds, while the base
 * counts rows and nulls, writes definition levels and chooses between dictionary and PLAIN
 * encoding. A page group must be set before the first page is flushed, and close_chunk must run
 * before take_chunk. Dictionary use starts afresh with each chunk and may end partway through one.
 */
#include "parquet/column_writer.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "parquet/boolean_column_writer.hpp"
#include "parquet/definition_levels.hpp"
#include "parquet/dictionary_indices.hpp"
#include "parquet/double_column_writer.hpp"
#include "parquet/int64_column_writer.hpp"
#include "parquet/string_column_writer.hpp"

namespace quenza::sink::parquet {
namespace {

// The dictionary stays when it and the indices take at most this share of the PLAIN values.
constexpr std::uint64_t kPaysNumerator = 3, kPaysDenominator = 4;
// Room past the page limit in a values buffer, for the value that crosses it.
constexpr std::size_t kPageSlack = 4096;

}  // namespace

// values_ begins with kLevelsRoom spare bytes, so flush_page can put the definition levels in
// front without moving the values; page_limit_ counts those bytes in. dictionary_ is the fixed
// setting, dictionary_on_ the state within the current chunk.
ColumnWriter::ColumnWriter(const WriterOptions& options, PageCompressionQueue& queue, bool dictionary)
    : values_(kLevelsRoom, '\0'),
      options_(options),
      page_limit_(options.page_bytes + kLevelsRoom),
      dictionary_(dictionary && options.dictionary_bytes > 0),
      queue_(queue),
      defs_(options.page_rows / 64 + 2, 0),
      dictionary_on_(dictionary_) {}

// Splits a long run at page borders: with 100-row pages and 30 rows open, 250 nulls fill 70, then
// 100, and leave 80 in the open page. defs_ needs no write, as its unused bits are already zero.
void ColumnWriter::append_nulls(std::size_t count) {
    while (count > 0) {
        const std::size_t take = std::min(count, options_.page_rows - page_rows_);
        page_rows_ += take;
        page_nulls_ += take;
        count -= take;
        if (page_rows_ >= options_.page_rows) flush_page();
    }
}

bool ColumnWriter::dictionary_pays(std::size_t present) const {
    // Rounded up to whole bytes; the extra 1 below is the byte that holds the bit width. For 1000
    // eight-byte values with a 128-byte dictionary and 4-bit indices, 128 + 500 + 1 = 629 bytes
    // stand against 8000, and 629 * 4 <= 8000 * 3, so the dictionary stays.
    const std::uint64_t index_bytes =
        (static_cast<std::uint64_t>(present) * static_cast<std::uint64_t>(index_bit_width(dictionary_size())) + 7) / 8;
    const std::uint64_t encoded = dictionary_plain().size() + index_bytes + 1;
    return encoded * kPaysDenominator <= page_plain_bytes_ * kPaysNumerator;
}

void ColumnWriter::drop_dictionary() {
    // Decoding needs both the indices and the dictionary, so it comes before either is cleared.
    decode_page_to_plain();
    indices_.clear();
    page_plain_bytes_ = 0;
    clear_dictionary();
    dictionary_on_ = false;
}

void ColumnWriter::dictionary_full() {
    // A first page that PLAIN would not make oversized turns PLAIN with the chunk;
    // otherwise the open page keeps the dictionary and the pages after it do without.
    if (dictionary_pages_ == 0 && page_plain_bytes_ <= options_.page_bytes) {
        drop_dictionary();
    } else {
        flush_page();
        // Unlike drop_dictionary, this keeps the entries: close_chunk still has to write them for
        // the pages that refer to them.
        dictionary_on_ = false;
    }
}

void ColumnWriter::submit(std::unique_ptr<PageSlot> slot, bool in_front) {
    assert(group_ && "set_page_group() comes before the first page");
    slot->group = group_;
    // The queue gets the slot's address, which stays the same when the unique_ptr moves into the
    // chunk, so the page list may grow afterwards.
    queue_.submit(slot.get());
    if (in_front) chunk_.pages.insert(chunk_.pages.begin(), std::move(slot));
    else chunk_.pages.push_back(std::move(slot));
}

void ColumnWriter::flush_page() {
    if (page_rows_ == 0) return;
    // May still add to values_, such as the partial last byte of a boolean page, so it runs before
    // the body is put together.
    finish_page_values();
    const std::size_t present = page_rows_ - page_nulls_;

    auto slot = std::make_unique<PageSlot>();
    slot->info.num_values = static_cast<std::int32_t>(page_rows_);
    slot->info.first_row = chunk_rows_;
    slot->info.statistics.null_count = page_nulls_;
    if (dictionary_on_ && present > 0) {
        // Judged on the first page that has values; once a page has used the dictionary, it must
        // be written anyway. A page of nulls alone leaves the choice open.
        if (dictionary_pages_ == 0 && !dictionary_pays(present)) {
            drop_dictionary();
        } else {
            slot->info.encoding = Encoding::RleDictionary;
            encode_dictionary_indices(indices_.data(), indices_.size(), index_bit_width(dictionary_size()), values_);
            ++dictionary_pages_;
            indices_.clear();
            page_plain_bytes_ = 0;
        }
    }
    take_page_min_max(slot->info.statistics);

    // Body of a version-1 page: definition levels behind their 4-byte length, then the values.
    levels_.assign(4, '\0');
    encode_definition_levels(defs_.data(), page_rows_, present, levels_);
    const auto levels_size = static_cast<std::uint32_t>(levels_.size() - 4);
    // The length is little-endian and leaves out its own 4 bytes: 300 is written as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) levels_[i] = static_cast<char>(levels_size >> (8 * i));

    if (levels_.size() <= kLevelsRoom) {
        // The values buffer itself becomes the body; the next page takes a recycled one.
        slot->body_offset = kLevelsRoom - levels_.size();
        // The levels end exactly where the values begin. The copy must come before the move, which
        // takes the buffer away.
        std::memcpy(values_.data() + slot->body_offset, levels_.data(), levels_.size());
        slot->body = std::move(values_);
        values_ = queue_.take_buffer();
        // A whole page's room at once: growing by doubling would copy the values again and again.
        values_.reserve(page_limit_ + kPageSlack);
    } else {
        slot->body.reserve(levels_.size() + values_.size() - kLevelsRoom);
        slot->body.append(levels_).append(values_, kLevelsRoom);
    }
    // Restores the spare front bytes and drops old content, whichever branch ran.
    values_.resize(kLevelsRoom);
    submit(std::move(slot), false);

    chunk_rows_ += page_rows_;
    chunk_nulls_ += page_nulls_;
    // Clears one word per 64 rows plus the partial one: 130 rows clear 3 words.
    std::fill_n(defs_.begin(), (page_rows_ >> 6) + 1, std::uint64_t{0});
    page_rows_ = 0;
    page_nulls_ = 0;
}

void ColumnWriter::close_chunk() {
    flush_page();
    if (dictionary_pages_ > 0) {
        auto slot = std::make_unique<PageSlot>();
        slot->info.type = PageType::DictionaryPage;
        slot->info.num_values = static_cast<std::int32_t>(dictionary_size());
        slot->body.assign(dictionary_plain());
        // Submitted after the data pages, when the dictionary can no longer grow, but placed
        // first, because Parquet puts the dictionary page ahead of the data pages that use it.
        submit(std::move(slot), true);
    }
    clear_dictionary();
    dictionary_pages_ = 0;
    dictionary_on_ = dictionary_;
}

ColumnChunk ColumnWriter::take_chunk() {
    assert(page_rows_ == 0 && "close_chunk() comes first");
    chunk_.num_values = chunk_rows_;
    chunk_.statistics.null_count = chunk_nulls_;
    take_chunk_min_max(chunk_.statistics);
    ColumnChunk done = std::move(chunk_);
    // A moved-from chunk has no guaranteed content, so a fresh one takes its place.
    chunk_ = ColumnChunk{};
    chunk_rows_ = 0;
    chunk_nulls_ = 0;
    return done;
}

std::unique_ptr<ColumnWriter> make_column_writer(ParquetColumnType type, const WriterOptions& options,
                                                 PageCompressionQueue& queue) {
    switch (type) {
        case ParquetColumnType::Boolean: return std::make_unique<BooleanColumnWriter>(options, queue);
        case ParquetColumnType::Int64: return std::make_unique<Int64ColumnWriter>(options, queue);
        case ParquetColumnType::Float64: return std::make_unique<DoubleColumnWriter>(options, queue);
        case ParquetColumnType::Utf8: return std::make_unique<StringColumnWriter>(options, queue);
    }
    return nullptr;
}

}  // namespace quenza::sink::parquet
