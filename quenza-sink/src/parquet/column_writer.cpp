#include "parquet/column_writer.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "parquet/boolean_column_writer.hpp"
#include "parquet/definition_levels.hpp"
#include "parquet/double_column_writer.hpp"
#include "parquet/int64_column_writer.hpp"
#include "parquet/string_column_writer.hpp"

namespace quenza::sink::parquet {

ColumnWriter::ColumnWriter(const WriterOptions& options, PageCompressionQueue& queue)
    : values_(kLevelsRoom, '\0'),
      options_(options),
      page_limit_(options.page_bytes + kLevelsRoom),
      queue_(queue),
      defs_(options.page_rows / 64 + 2, 0) {}

void ColumnWriter::append_nulls(std::size_t count) {
    while (count > 0) {
        const std::size_t take = std::min(count, options_.page_rows - page_rows_);
        page_rows_ += take;
        page_nulls_ += take;
        count -= take;
        if (page_rows_ >= options_.page_rows) flush_page();
    }
}

void ColumnWriter::flush_page() {
    if (page_rows_ == 0) return;
    finish_page_values();

    // Body of a version-1 page: definition levels behind their 4-byte length, then the values.
    levels_.assign(4, '\0');
    encode_definition_levels(defs_.data(), page_rows_, page_rows_ - page_nulls_, levels_);
    const auto levels_size = static_cast<std::uint32_t>(levels_.size() - 4);
    for (int i = 0; i < 4; ++i) levels_[i] = static_cast<char>(levels_size >> (8 * i));

    auto slot = std::make_unique<PageSlot>();
    slot->num_values = static_cast<std::int32_t>(page_rows_);
    slot->held_bytes = &held_bytes_;
    if (levels_.size() <= kLevelsRoom) {
        // The values buffer itself becomes the body; the next page takes a recycled one.
        slot->body_offset = kLevelsRoom - levels_.size();
        std::memcpy(values_.data() + slot->body_offset, levels_.data(), levels_.size());
        slot->body = std::move(values_);
        values_ = queue_.take_buffer();
    } else {
        slot->body.reserve(levels_.size() + values_.size() - kLevelsRoom);
        slot->body.append(levels_).append(values_, kLevelsRoom);
    }
    values_.resize(kLevelsRoom);
    held_bytes_.fetch_add(static_cast<std::int64_t>(slot->body.size()), std::memory_order_relaxed);
    queue_.submit(slot.get());
    chunk_.pages.push_back(std::move(slot));

    chunk_rows_ += page_rows_;
    chunk_nulls_ += page_nulls_;
    std::fill_n(defs_.begin(), (page_rows_ >> 6) + 1, std::uint64_t{0});
    page_rows_ = 0;
    page_nulls_ = 0;
}

ColumnChunk ColumnWriter::take_chunk() {
    assert(page_rows_ == 0 && "close_page() and an idle queue come first");
    chunk_.num_values = chunk_rows_;
    chunk_.statistics.null_count = chunk_nulls_;
    take_min_max(chunk_.statistics);
    ColumnChunk done = std::move(chunk_);
    chunk_ = ColumnChunk{};
    chunk_rows_ = 0;
    chunk_nulls_ = 0;
    for (auto& page : done.pages) page->held_bytes = nullptr;
    held_bytes_.store(0, std::memory_order_relaxed);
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
