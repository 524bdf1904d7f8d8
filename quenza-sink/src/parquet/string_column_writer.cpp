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
    ++page_number_;
    if (!has_min_max_) return;
    set_min_max(page, min_, max_);
    if (!chunk_has_) {
        chunk_min_ = min_;
        chunk_max_ = max_;
        chunk_has_ = true;
    } else {
        if (std::string_view(min_) < std::string_view(chunk_min_)) chunk_min_ = min_;
        if (std::string_view(max_) > std::string_view(chunk_max_)) chunk_max_ = max_;
    }
    has_min_max_ = false;
}

void StringColumnWriter::take_chunk_min_max(Statistics& chunk) {
    if (chunk_has_) set_min_max(chunk, chunk_min_, chunk_max_);
    chunk_has_ = false;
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
    page_seen_.clear();
}

}  // namespace quenza::sink::parquet
