#include "parquet/string_column_writer.hpp"

namespace quenza::sink::parquet {
namespace {
// Longer bounds would bloat the footer; the chunk then goes without min/max.
constexpr std::size_t kMaxStatisticsBytes = 4096;
}  // namespace

void StringColumnWriter::take_min_max(ChunkStatistics& stats) {
    if (has_min_max_ && min_.size() <= kMaxStatisticsBytes && max_.size() <= kMaxStatisticsBytes) {
        stats.min_value = min_;
        stats.max_value = max_;
    }
    has_min_max_ = false;
}

}  // namespace quenza::sink::parquet
