#include "parquet/int64_column_writer.hpp"

#include <algorithm>

namespace quenza::sink::parquet {
namespace {

std::string plain_of(std::int64_t value) { return std::string(reinterpret_cast<const char*>(&value), 8); }

}  // namespace

void Int64ColumnWriter::take_page_min_max(Statistics& page) {
    if (!page_has_) return;
    page.min_value = plain_of(page_min_);
    page.max_value = plain_of(page_max_);
    chunk_min_ = chunk_has_ ? std::min(chunk_min_, page_min_) : page_min_;
    chunk_max_ = chunk_has_ ? std::max(chunk_max_, page_max_) : page_max_;
    chunk_has_ = true;
    page_has_ = false;
}

void Int64ColumnWriter::take_chunk_min_max(Statistics& chunk) {
    if (chunk_has_) {
        chunk.min_value = plain_of(chunk_min_);
        chunk.max_value = plain_of(chunk_max_);
    }
    chunk_has_ = false;
}

void Int64ColumnWriter::decode_page_to_plain() { dictionary_.append_plain(indices_, values_); }

}  // namespace quenza::sink::parquet
