#pragma once
// BOOLEAN columns: PLAIN packs one bit per present value, LSB first.

#include "parquet/column_writer.hpp"

namespace quenza::sink::parquet {

class BooleanColumnWriter final : public ColumnWriter {
public:
    using ColumnWriter::ColumnWriter;

    void append(bool value) {
        pending_ |= static_cast<unsigned char>(value) << pending_bits_;
        if (++pending_bits_ == 8) {
            values_.push_back(static_cast<char>(pending_));
            pending_ = 0;
            pending_bits_ = 0;
        }
        (value ? seen_true_ : seen_false_) = true;
        value_appended();
    }

private:
    void finish_page_values() override;
    void take_min_max(ChunkStatistics& stats) override;

    unsigned char pending_ = 0;
    unsigned pending_bits_ = 0;
    bool seen_true_ = false;
    bool seen_false_ = false;
};

}  // namespace quenza::sink::parquet
