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
    if (!page_has_) return;
    set_min_max(page, page_min_, page_max_);
    if (!chunk_has_) {
        chunk_min_ = page_min_;
        chunk_max_ = page_max_;
        chunk_has_ = true;
    } else {
        if (page_min_ < chunk_min_) chunk_min_ = page_min_;
        if (page_max_ > chunk_max_) chunk_max_ = page_max_;
    }
    page_has_ = false;
}

void DoubleColumnWriter::take_chunk_min_max(Statistics& chunk) {
    if (chunk_has_) set_min_max(chunk, chunk_min_, chunk_max_);
    chunk_has_ = false;
}

void DoubleColumnWriter::decode_page_to_plain() { dictionary_.append_plain(indices_, values_); }

}  // namespace quenza::sink::parquet
