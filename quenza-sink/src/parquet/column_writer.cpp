#include "parquet/column_writer.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "parquet/boolean_column_writer.hpp"
#include "parquet/definition_levels.hpp"
#include "parquet/double_column_writer.hpp"
#include "parquet/int64_column_writer.hpp"
#include "parquet/string_column_writer.hpp"

namespace quenza::sink::parquet {

ColumnWriter::ColumnWriter(const WriterOptions& options, PageCompressor& compressor)
    : values_(kLevelsRoom, '\0'),
      options_(options),
      page_limit_(options.page_bytes + kLevelsRoom),
      compressor_(compressor),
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
    std::string_view body;
    if (levels_.size() <= kLevelsRoom) {
        char* start = values_.data() + kLevelsRoom - levels_.size();
        std::memcpy(start, levels_.data(), levels_.size());
        body = std::string_view(start, values_.size() - (kLevelsRoom - levels_.size()));
    } else {
        body_.assign(levels_).append(values_, kLevelsRoom);
        body = body_;
    }

    std::string_view compressed;
    if (body.size() > INT32_MAX) {
        compressor_.record_failure("a page holds more than 2 GiB");
    } else if (compressor_.compress(body, compressed)) {
        header_.clear();
        write_data_page_header(header_, static_cast<std::int32_t>(page_rows_), static_cast<std::int32_t>(body.size()),
                               static_cast<std::int32_t>(compressed.size()));
        std::string page;
        page.reserve(header_.size() + compressed.size());
        page.append(header_).append(compressed);
        chunk_.meta.total_uncompressed_size += header_.size() + body.size();
        chunk_.meta.total_compressed_size += page.size();
        chunk_bytes_ += page.size();
        chunk_.pages.push_back(std::move(page));
    }
    // On a codec failure the page is dropped; the failure sticks and fails the file.

    chunk_rows_ += page_rows_;
    chunk_nulls_ += page_nulls_;
    std::fill_n(defs_.begin(), (page_rows_ >> 6) + 1, std::uint64_t{0});
    values_.resize(kLevelsRoom);
    page_rows_ = 0;
    page_nulls_ = 0;
}

ColumnChunk ColumnWriter::finish_chunk() {
    flush_page();
    chunk_.meta.num_values = chunk_rows_;
    chunk_.meta.statistics.null_count = chunk_nulls_;
    take_min_max(chunk_.meta.statistics);
    ColumnChunk done = std::move(chunk_);
    chunk_ = ColumnChunk{};
    chunk_rows_ = 0;
    chunk_nulls_ = 0;
    chunk_bytes_ = 0;
    return done;
}

std::unique_ptr<ColumnWriter> make_column_writer(ParquetColumnType type, const WriterOptions& options,
                                                 PageCompressor& compressor) {
    switch (type) {
        case ParquetColumnType::Boolean: return std::make_unique<BooleanColumnWriter>(options, compressor);
        case ParquetColumnType::Int64: return std::make_unique<Int64ColumnWriter>(options, compressor);
        case ParquetColumnType::Float64: return std::make_unique<DoubleColumnWriter>(options, compressor);
        case ParquetColumnType::Utf8: return std::make_unique<StringColumnWriter>(options, compressor);
    }
    return nullptr;
}

}  // namespace quenza::sink::parquet
