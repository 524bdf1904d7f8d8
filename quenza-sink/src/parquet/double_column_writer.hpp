/*
 * Offers each value to the dictionary first and records its index; once the dictionary refuses
 * one, that value and the later ones are written as PLAIN bytes. Both paths update the page's
 * range, which the base class later collects when it closes a page or chunk.
 */
#pragma once
// DOUBLE columns: PLAIN is the 8 little-endian bytes of the IEEE value; the
// dictionary holds each distinct bit pattern once (so -0.0 stays apart from 0.0).
// Statistics leave NaN out, since it orders with nothing.

#include <bit>
#include <cmath>
#include <cstring>

#include "parquet/column_writer.hpp"
#include "parquet/min_max.hpp"
#include "parquet/value_dictionary.hpp"

namespace quenza::sink::parquet {

static_assert(std::endian::native == std::endian::little, "PLAIN values are copied in host byte order");

class DoubleColumnWriter final : public ColumnWriter {
public:
    DoubleColumnWriter(const WriterOptions& options, PageCompressionQueue& queue)
        : ColumnWriter(options, queue, true) {}

    void append(double value) {
        if (dictionary_on()) {
            const std::uint32_t index =
                dictionary_.find_or_add(std::bit_cast<std::uint64_t>(value), dictionary_bound());
            if (index != kDictionaryFull) {
                // The range must take the value before the row is counted, because counting it can
                // close the page and collect its statistics.
                note_min_max(value);
                index_appended(index, 8);
                return;
            }
            // Falls through on purpose, so the refused value itself is written PLAIN below.
            dictionary_full();
        }
        char bytes[8];
        std::memcpy(bytes, &value, 8);
        values_.append(bytes, 8);
        note_min_max(value);
        value_appended();
    }

private:
    void note_min_max(double value) {
        // A NaN noted first would stay as both minimum and maximum, as every comparison with it is
        // false.
        if (std::isnan(value)) return;
        page_range_.note(value);
    }

    void take_page_min_max(Statistics& page) override;
    void take_chunk_min_max(Statistics& chunk) override;
    std::string_view dictionary_plain() const noexcept override { return dictionary_.plain(); }
    std::size_t dictionary_size() const noexcept override { return dictionary_.size(); }
    void decode_page_to_plain() override;
    void clear_dictionary() override { dictionary_.clear(); }

    FixedDictionary dictionary_;
    MinMax<double> page_range_;
    MinMax<double> chunk_range_;
};

}  // namespace quenza::sink::parquet
