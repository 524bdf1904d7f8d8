#pragma once
// BOOLEAN columns: PLAIN packs one bit per present value, LSB first. No
// dictionary: an index would take as many bits as the value.

#include "parquet/column_writer.hpp"

namespace quenza::sink::parquet {

class BooleanColumnWriter final : public ColumnWriter {
public:
    BooleanColumnWriter(const WriterOptions& options, PageCompressionQueue& queue)
        : ColumnWriter(options, queue, false) {}

    void append(bool value) {
        pending_ |= static_cast<unsigned char>(value) << pending_bits_;
        if (++pending_bits_ == 8) {
            values_.push_back(static_cast<char>(pending_));
            pending_ = 0;
            pending_bits_ = 0;
        }
        (value ? page_true_ : page_false_) = true;
        value_appended();
    }

private:
    void finish_page_values() override;
    void take_page_min_max(Statistics& page) override;
    void take_chunk_min_max(Statistics& chunk) override;

    unsigned char pending_ = 0;
    unsigned pending_bits_ = 0;
    bool page_true_ = false;
    bool page_false_ = false;
    bool chunk_true_ = false;
    bool chunk_false_ = false;
};

}  // namespace quenza::sink::parquet
