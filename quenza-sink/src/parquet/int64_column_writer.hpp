/*
 * Appends each value's 8 bytes to the open page and tracks the smallest and largest value seen.
 */
#pragma once
// INT64 columns: PLAIN is 8 little-endian bytes per present value.

#include <bit>
#include <cstring>

#include "parquet/column_writer.hpp"

namespace quenza::sink::parquet {

static_assert(std::endian::native == std::endian::little, "PLAIN values are copied in host byte order");

class Int64ColumnWriter final : public ColumnWriter {
public:
    using ColumnWriter::ColumnWriter;

    void append(std::int64_t value) {
        char bytes[8];
        std::memcpy(bytes, &value, 8);
        values_.append(bytes, 8);
        // The flag marks the first value, since 0 is itself a valid minimum or maximum.
        if (!has_min_max_) {
            min_ = max_ = value;
            has_min_max_ = true;
        } else if (value < min_) {
            min_ = value;
        } else if (value > max_) {
            max_ = value;
        }
        // Comes last: counting the row can close the page, which must already hold this value's
        // bytes.
        value_appended();
    }

private:
    void take_min_max(ChunkStatistics& stats) override;

    std::int64_t min_ = 0;
    std::int64_t max_ = 0;
    bool has_min_max_ = false;
};

}  // namespace quenza::sink::parquet
