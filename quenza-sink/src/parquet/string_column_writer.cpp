/*
 * Moves min/max from the open page to its header and on to the chunk, and turns dictionary indices
 * back into PLAIN values. While the dictionary is on, the page's bounds are entry indices, which
 * settle_entries() must turn into strings before they are read or the dictionary is cleared.
 */
#include "parquet/string_column_writer.hpp"

namespace quenza::sink::parquet {
namespace {
// Longer bounds would bloat page headers and the footer; the page or chunk then goes without min/max.
constexpr std::size_t kMaxStatisticsBytes = 4096;

void set_min_max(Statistics& stats, const std::string& min, const std::string& max) {
    if (min.size() > kMaxStatisticsBytes || max.size() > kMaxStatisticsBytes) return;
    stats.min_value = min;
    stats.max_value = max;
}

}  // namespace

void StringColumnWriter::settle_entries() {
    if (min_entry_ == kNoEntry) return;
    note_min_max(dictionary_.value(min_entry_));
    note_min_max(dictionary_.value(max_entry_));
    min_entry_ = max_entry_ = kNoEntry;
}

void StringColumnWriter::take_page_min_max(Statistics& page) {
    settle_entries();
    // A new number makes each mark in page_seen_ stale at once, with no need to clear the vector.
    ++page_number_;
    if (page_range_.empty()) return;
    set_min_max(page, page_range_.min(), page_range_.max());
    // Merged even if the page's own bounds were too long to store, so the chunk's range still
    // covers them.
    page_range_.merge_into(chunk_range_);
    page_range_.reset();
}

void StringColumnWriter::take_chunk_min_max(Statistics& chunk) {
    if (!chunk_range_.empty()) set_min_max(chunk, chunk_range_.min(), chunk_range_.max());
    chunk_range_.reset();
}

void StringColumnWriter::decode_page_to_plain() {
    settle_entries();
    std::size_t bytes = 0;
    for (std::uint32_t index : indices_) bytes += dictionary_.plain_value(index).size();
    values_.reserve(values_.size() + bytes);
    for (std::uint32_t index : indices_) values_.append(dictionary_.plain_value(index));
}

void StringColumnWriter::clear_dictionary() {
    dictionary_.clear();
    // append() adds a mark when an index equals page_seen_.size(), so both must restart from zero
    // together.
    page_seen_.clear();
}

}  // namespace quenza::sink::parquet
