#pragma once
// DOUBLE columns: PLAIN is the 8 little-endian bytes of the IEEE value.
// Statistics leave NaN out, since it orders with nothing.

#include <bit>
#include <cmath>
#include <cstring>

#include "parquet/column_writer.hpp"

namespace quenza::sink::parquet {

static_assert(std::endian::native == std::endian::little, "PLAIN values are copied in host byte order");

class DoubleColumnWriter final : public ColumnWriter {
public:
    using ColumnWriter::ColumnWriter;

    void append(double value) {
        char bytes[8];
        std::memcpy(bytes, &value, 8);
        values_.append(bytes, 8);
        if (!std::isnan(value)) {
            if (!has_min_max_) {
                min_ = max_ = value;
                has_min_max_ = true;
            } else if (value < min_) {
                min_ = value;
            } else if (value > max_) {
                max_ = value;
            }
        }
        value_appended();
    }

private:
    void take_min_max(ChunkStatistics& stats) override;

    double min_ = 0;
    double max_ = 0;
    bool has_min_max_ = false;
};

}  // namespace quenza::sink::parquet
