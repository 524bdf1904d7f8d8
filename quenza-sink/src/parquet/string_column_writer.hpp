#pragma once
// BYTE_ARRAY (STRING) columns: PLAIN is a 4-byte little-endian length, then the
// bytes; the dictionary holds each distinct string once. Statistics order
// strings byte-wise, as unsigned bytes.

#include <string>
#include <string_view>

#include "parquet/column_writer.hpp"
#include "parquet/min_max.hpp"
#include "parquet/value_dictionary.hpp"

namespace quenza::sink::parquet {

class StringColumnWriter final : public ColumnWriter {
public:
    StringColumnWriter(const WriterOptions& options, PageCompressionQueue& queue)
        : ColumnWriter(options, queue, true) {}

    void append(std::string_view value) {
        if (dictionary_on()) {
            const std::uint32_t index = dictionary_.find_or_add(value, dictionary_bound());
            if (index != kDictionaryFull) {
                // Only an entry's first use in the page can move the page's min/max.
                if (index == page_seen_.size()) page_seen_.push_back(0);
                if (page_seen_[index] != page_number_) {
                    page_seen_[index] = page_number_;
                    note_entry(index);
                }
                index_appended(index, 4 + value.size());
                return;
            }
            dictionary_full();
        }
        const auto size = static_cast<std::uint32_t>(value.size());
        const char length[4] = {static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16),
                                static_cast<char>(size >> 24)};
        values_.append(length, 4).append(value);
        note_min_max(value);
        value_appended();
    }

private:
    static constexpr std::uint32_t kNoEntry = UINT32_MAX;

    void note_min_max(std::string_view value) {
        // Fast path: a first byte strictly between those of min and max decides both comparisons.
        if (!page_range_.empty() && !value.empty() && !page_range_.min().empty()) {
            const auto first = static_cast<unsigned char>(value[0]);
            if (first > static_cast<unsigned char>(page_range_.min()[0]) &&
                first < static_cast<unsigned char>(page_range_.max()[0]))
                return;
        }
        page_range_.note(value);
    }
    void note_entry(std::uint32_t index) {
        if (min_entry_ == kNoEntry) {
            min_entry_ = max_entry_ = index;
            return;
        }
        const std::string_view value = dictionary_.value(index);
        if (value < dictionary_.value(min_entry_)) min_entry_ = index;
        else if (value > dictionary_.value(max_entry_)) max_entry_ = index;
    }
    //! Turns the page's min/max entries into page_range_.
    void settle_entries();

    void take_page_min_max(Statistics& page) override;
    void take_chunk_min_max(Statistics& chunk) override;
    std::string_view dictionary_plain() const noexcept override { return dictionary_.plain(); }
    std::size_t dictionary_size() const noexcept override { return dictionary_.size(); }
    void decode_page_to_plain() override;
    void clear_dictionary() override;

    StringDictionary dictionary_;
    std::vector<std::uint32_t> page_seen_;  //!< per entry: the last page number that used it
    std::uint32_t page_number_ = 1;
    // The open page's min/max: entries of the dictionary while it is on, else strings.
    std::uint32_t min_entry_ = kNoEntry;
    std::uint32_t max_entry_ = kNoEntry;
    MinMax<std::string> page_range_;
    MinMax<std::string> chunk_range_;
};

}  // namespace quenza::sink::parquet
