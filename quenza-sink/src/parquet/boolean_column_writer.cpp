#include "parquet/boolean_column_writer.hpp"

namespace quenza::sink::parquet {

void BooleanColumnWriter::finish_page_values() {
    if (pending_bits_ == 0) return;
    values_.push_back(static_cast<char>(pending_));
    pending_ = 0;
    pending_bits_ = 0;
}

void BooleanColumnWriter::take_min_max(ChunkStatistics& stats) {
    if (seen_true_ || seen_false_) {
        stats.min_value = std::string(1, seen_false_ ? '\0' : '\1');
        stats.max_value = std::string(1, seen_true_ ? '\1' : '\0');
    }
    seen_true_ = false;
    seen_false_ = false;
}

}  // namespace quenza::sink::parquet
