#include "parquet/double_column_writer.hpp"

namespace quenza::sink::parquet {
namespace {

// -0.0 and +0.0 compare equal, so whichever came first may be held: a zero
// minimum is written as -0.0 and a zero maximum as +0.0 to cover both.
void set_min_max(Statistics& stats, double min, double max) {
    min = min == 0.0 ? -0.0 : min;
    max = max == 0.0 ? 0.0 : max;
    stats.min_value = std::string(reinterpret_cast<const char*>(&min), 8);
    stats.max_value = std::string(reinterpret_cast<const char*>(&max), 8);
}

}  // namespace

void DoubleColumnWriter::take_page_min_max(Statistics& page) {
    if (page_range_.empty()) return;
    set_min_max(page, page_range_.min(), page_range_.max());
    page_range_.merge_into(chunk_range_);
    page_range_.reset();
}

void DoubleColumnWriter::take_chunk_min_max(Statistics& chunk) {
    if (!chunk_range_.empty()) set_min_max(chunk, chunk_range_.min(), chunk_range_.max());
    chunk_range_.reset();
}

void DoubleColumnWriter::decode_page_to_plain() { dictionary_.append_plain(indices_, values_); }

}  // namespace quenza::sink::parquet
