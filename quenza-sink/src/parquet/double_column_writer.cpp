#include "parquet/double_column_writer.hpp"

namespace quenza::sink::parquet {

void DoubleColumnWriter::take_min_max(ChunkStatistics& stats) {
    if (has_min_max_) {
        // -0.0 and +0.0 compare equal, so whichever came first may be held: a zero
        // minimum is written as -0.0 and a zero maximum as +0.0 to cover both.
        double min = min_ == 0.0 ? -0.0 : min_;
        double max = max_ == 0.0 ? 0.0 : max_;
        stats.min_value = std::string(reinterpret_cast<const char*>(&min), 8);
        stats.max_value = std::string(reinterpret_cast<const char*>(&max), 8);
    }
    has_min_max_ = false;
}

}  // namespace quenza::sink::parquet
