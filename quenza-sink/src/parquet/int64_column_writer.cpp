/*
 * Writes the INT64 ranges into page and chunk statistics as 8-byte PLAIN strings. Each page's
 * range is folded into the chunk's before it is reset, so the chunk's range covers its closed
 * pages.
 */
#include "parquet/int64_column_writer.hpp"

namespace quenza::sink::parquet {
namespace {

std::string plain_of(std::int64_t value) { return std::string(reinterpret_cast<const char*>(&value), 8); }

}  // namespace

void Int64ColumnWriter::take_page_min_max(Statistics& page) {
    if (page_range_.empty()) return;
    page.min_value = plain_of(page_range_.min());
    page.max_value = plain_of(page_range_.max());
    page_range_.merge_into(chunk_range_);
    page_range_.reset();
}

void Int64ColumnWriter::take_chunk_min_max(Statistics& chunk) {
    // With no value noted, the chunk's minimum and maximum are left unset.
    if (!chunk_range_.empty()) {
        chunk.min_value = plain_of(chunk_range_.min());
        chunk.max_value = plain_of(chunk_range_.max());
    }
    chunk_range_.reset();
}

void Int64ColumnWriter::decode_page_to_plain() { dictionary_.append_plain(indices_, values_); }

}  // namespace quenza::sink::parquet
