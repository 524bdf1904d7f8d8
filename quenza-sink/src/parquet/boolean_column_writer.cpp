/*
 * Keeps the bounds of a boolean column as seen-true and seen-false flags, first for the open page
 * and then merged into the chunk, and completes the last packed byte of a page.
 */
#include "parquet/boolean_column_writer.hpp"

namespace quenza::sink::parquet {
namespace {

void set_min_max(Statistics& stats, bool seen_true, bool seen_false) {
    if (!seen_true && !seen_false) return;
    // False sorts before true, so a page holding only true values gets 1 for both bounds.
    stats.min_value = std::string(1, seen_false ? '\0' : '\1');
    stats.max_value = std::string(1, seen_true ? '\1' : '\0');
}

}  // namespace

void BooleanColumnWriter::finish_page_values() {
    // A page whose value count is a multiple of 8 has no partial byte left.
    if (pending_bits_ == 0) return;
    values_.push_back(static_cast<char>(pending_));
    pending_ = 0;
    pending_bits_ = 0;
}

void BooleanColumnWriter::take_page_min_max(Statistics& page) {
    set_min_max(page, page_true_, page_false_);
    chunk_true_ = chunk_true_ || page_true_;
    chunk_false_ = chunk_false_ || page_false_;
    page_true_ = false;
    page_false_ = false;
}

void BooleanColumnWriter::take_chunk_min_max(Statistics& chunk) {
    set_min_max(chunk, chunk_true_, chunk_false_);
    chunk_true_ = false;
    chunk_false_ = false;
}

}  // namespace quenza::sink::parquet
