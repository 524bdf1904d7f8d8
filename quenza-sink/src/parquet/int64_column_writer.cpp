#include "parquet/int64_column_writer.hpp"

namespace quenza::sink::parquet {

void Int64ColumnWriter::take_min_max(ChunkStatistics& stats) {
    if (has_min_max_) {
        stats.min_value = std::string(reinterpret_cast<const char*>(&min_), 8);
        stats.max_value = std::string(reinterpret_cast<const char*>(&max_), 8);
    }
    has_min_max_ = false;
}

}  // namespace quenza::sink::parquet
