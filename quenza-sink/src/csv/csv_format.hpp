#pragma once
// CSV text of a batch: columns are the batch's keys in byte order, one line per
// record ending in "\n", RFC 4180 quoting.

#include <array>
#include <string>
#include <string_view>

#include "quenza-model/record_batch.hpp"

namespace quenza::sink {

class CsvFormat {
public:
    //! A delimiter beyond ASCII is written as its UTF-8 bytes.
    explicit CsvFormat(char32_t delimiter);

    //! A delimiter that would make lines ambiguous: the double quote, CR or LF.
    bool delimiter_is_usable() const noexcept { return usable_; }

    //! The header line: the sorted column names.
    void append_header(std::string& out, const RecordBatch& batch) const;
    //! One line per record, cells in sorted column order.
    void append_rows(std::string& out, const RecordBatch& batch) const;

    //! Appends one field, quoted when it holds the delimiter, a double quote, CR or LF.
    void append_field(std::string& out, std::string_view text) const;

private:
    void append_cell(std::string& out, const json::Value& value) const;
    //! Ends a line; a line without any byte is written as "" so that no line is empty.
    static void end_line(std::string& out, std::size_t line_start);

    std::string delimiter_;
    std::array<bool, 256> special_{};  //!< bytes that may force quoting
    bool usable_ = true;
};

}  // namespace quenza::sink
