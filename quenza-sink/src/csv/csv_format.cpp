/*
 * Turns record batches into delimited text lines appended to a caller's string. The constructor
 * prepares a byte table that lets append_field decide quickly whether a text needs quotes; header
 * names and non-null cells all pass through that method. Header and rows walk the same sorted key
 * order, which keeps columns aligned, and both finish through end_line.
 */
#include "csv_format.hpp"

#include <charconv>
#include <cmath>

#include "quenza-model/utf8.hpp"
#include "quenza-model/json/writer.hpp"

namespace quenza::sink {
namespace {

// A batch without keys gets a shared empty list, so its header and each of its rows come out as a
// line holding just a pair of quotes.
const RecordKeys& keys_of(const RecordBatch& batch) {
    static const RecordKeys none{{}};
    return batch.keys_ptr() ? batch.keys() : none;
}

}  // namespace

// A quote, CR or LF as delimiter is not refused here, only recorded in usable_. The table marks
// the delimiter's first UTF-8 byte, so for a multi-byte delimiter a hit is only a hint.
CsvFormat::CsvFormat(char32_t delimiter) {
    utf8::append(delimiter_, delimiter);
    usable_ = delimiter != U'"' && delimiter != U'\r' && delimiter != U'\n';
    special_['"'] = true;
    special_['\r'] = true;
    special_['\n'] = true;
    special_[static_cast<unsigned char>(delimiter_[0])] = true;
}

void CsvFormat::append_field(std::string& out, std::string_view text) const {
    // Fast path: most generated texts hold none of the bytes that force quoting.
    bool quote = false;
    for (char ch : text) {
        if (special_[static_cast<unsigned char>(ch)]) {
            quote = true;
            break;
        }
    }
    // With é (C3 A9) as delimiter, the text Ã (C3 83) trips the table on C3 but contains no
    // delimiter, so it stays unquoted.
    if (quote && delimiter_.size() > 1) {
        // The first byte of a multi-byte delimiter alone does not force quoting.
        quote =
            text.find_first_of("\"\r\n") != std::string_view::npos || text.find(delimiter_) != std::string_view::npos;
    }
    if (!quote) {
        out.append(text);
        return;
    }
    out.push_back('"');
    std::size_t run = 0;
    // Copies up to and including each quote, then adds a second one: a"b becomes "a""b".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            out.append(text.substr(run, i + 1 - run));
            out.push_back('"');
            run = i + 1;
        }
    }
    out.append(text.substr(run));
    out.push_back('"');
}

void CsvFormat::append_cell(std::string& out, const json::Value& value) const {
    // Number and nested texts are the JSON writer's; a delimiter such as '.' or '-' can
    // still force quoting, so they go through append_field like any text.
    char number[48];
    switch (value.kind()) {
        // Null leaves the cell empty, as does an empty string; a non-finite number below is
        // written as the word null.
        case json::Kind::Null: return;
        case json::Kind::Bool: append_field(out, value.as_bool() ? "true" : "false"); return;
        case json::Kind::String: append_field(out, value.as_string()); return;
        case json::Kind::U64: {
            auto r = std::to_chars(number, number + sizeof number, value.as_u64());
            append_field(out, std::string_view(number, static_cast<std::size_t>(r.ptr - number)));
            return;
        }
        case json::Kind::I64: {
            auto r = std::to_chars(number, number + sizeof number, value.as_i64());
            append_field(out, std::string_view(number, static_cast<std::size_t>(r.ptr - number)));
            return;
        }
        case json::Kind::F64: {
            const double d = value.as_f64();
            if (!std::isfinite(d)) {
                append_field(out, "null");
                return;
            }
            append_field(out, std::string_view(number, json::format_f64(d, number)));
            return;
        }
        case json::Kind::Array:
        case json::Kind::Object: {
            // Scratch text kept per thread, so its capacity is reused from cell to cell and
            // concurrent calls do not share it.
            thread_local std::string text;
            text.clear();
            json::write_compact(text, value);
            append_field(out, text);
            return;
        }
    }
}

void CsvFormat::end_line(std::string& out, std::size_t line_start) {
    // Without this, a row whose single cell is null or empty would be a blank line, which many CSV
    // readers skip. Two empty cells already leave a delimiter and need nothing.
    if (out.size() == line_start) out.append("\"\"");
    out.push_back('\n');
}

void CsvFormat::append_header(std::string& out, const RecordBatch& batch) const {
    const RecordKeys& keys = keys_of(batch);
    const std::size_t line_start = out.size();
    bool first = true;
    for (std::size_t column : keys.sorted_order()) {
        if (!first) out.append(delimiter_);
        first = false;
        append_field(out, keys[column]);
    }
    end_line(out, line_start);
}

void CsvFormat::append_rows(std::string& out, const RecordBatch& batch) const {
    const RecordKeys& keys = keys_of(batch);
    const auto& order = keys.sorted_order();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto row = batch.row(i);
        const std::size_t line_start = out.size();
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (k) out.append(delimiter_);
            // Cells are picked by sorted position, not stored order: an order of 2, 0, 1 writes
            // row[2] first, under the name append_header put first.
            append_cell(out, row[order[k]]);
        }
        end_line(out, line_start);
    }
}

}  // namespace quenza::sink
