#pragma once
// BYTE_ARRAY (STRING) columns: PLAIN is a 4-byte little-endian length, then the bytes.
// Statistics order strings byte-wise, as unsigned bytes.

#include <string_view>

#include "parquet/column_writer.hpp"

namespace quenza::sink::parquet {

class StringColumnWriter final : public ColumnWriter {
public:
    using ColumnWriter::ColumnWriter;

    void append(std::string_view value) {
        const auto size = static_cast<std::uint32_t>(value.size());
        const char length[4] = {static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16),
                                static_cast<char>(size >> 24)};
        values_.append(length, 4).append(value);
        note_min_max(value);
        value_appended();
    }

private:
    void note_min_max(std::string_view value) {
        // Fast path: a first byte strictly between those of min and max decides both comparisons.
        if (has_min_max_ && !value.empty() && !min_.empty()) {
            const auto first = static_cast<unsigned char>(value[0]);
            if (first > static_cast<unsigned char>(min_[0]) && first < static_cast<unsigned char>(max_[0])) return;
        }
        if (!has_min_max_) {
            min_.assign(value);
            max_.assign(value);
            has_min_max_ = true;
        } else if (value < std::string_view(min_)) {
            min_.assign(value);
        } else if (value > std::string_view(max_)) {
            max_.assign(value);
        }
    }

    void take_min_max(ChunkStatistics& stats) override;

    std::string min_;
    std::string max_;
    bool has_min_max_ = false;
};

}  // namespace quenza::sink::parquet
