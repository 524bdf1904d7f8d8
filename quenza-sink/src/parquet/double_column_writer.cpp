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

void DoubleColumnWriter::decode_page_to_plain() {
    const std::size_t at = values_.size();
    values_.resize(at + indices_.size() * 8);
    char* out = values_.data() + at;
    for (std::uint32_t index : indices_) {
        const std::uint64_t bits = dictionary_.value(index);
        std::memcpy(out, &bits, 8);
        out += 8;
    }
}

}  // namespace quenza::sink::parquet
