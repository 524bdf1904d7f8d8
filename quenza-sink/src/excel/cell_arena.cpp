#include "cell_arena.hpp"

#include <cmath>
#include <cstring>

#include "quenza-model/json/writer.hpp"

namespace quenza::sink {
namespace {

void append_varint(std::string& out, std::uint64_t n) {
    while (n >= 0x80) {
        out.push_back(static_cast<char>((n & 0x7F) | 0x80));
        n >>= 7;
    }
    out.push_back(static_cast<char>(n));
}

void append_text(std::string& out, std::string_view text) {
    if (text.empty()) {
        out.push_back(static_cast<char>(CellKind::Empty));
        return;
    }
    out.push_back(static_cast<char>(CellKind::Text));
    append_varint(out, text.size());
    out.append(text);
    out.push_back('\0');  // the workbook writer takes C strings
}

}  // namespace

void encode_cells(std::string& out, const RecordBatch& batch) {
    const std::size_t n = batch.column_count();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto row = batch.row(i);
        for (std::size_t c = 0; c < n; ++c) {
            const json::Value& v = row[c];
            switch (v.kind()) {
                case json::Kind::Null: out.push_back(static_cast<char>(CellKind::Empty)); break;
                case json::Kind::Bool:
                    out.push_back(static_cast<char>(v.as_bool() ? CellKind::True : CellKind::False));
                    break;
                case json::Kind::U64:
                case json::Kind::I64:
                case json::Kind::F64: {
                    const double d = v.to_f64();
                    // A spreadsheet has no NaN or infinity; the JSON writer also writes them as null.
                    if (!std::isfinite(d)) {
                        out.push_back(static_cast<char>(CellKind::Empty));
                        break;
                    }
                    out.push_back(static_cast<char>(CellKind::Number));
                    char raw[sizeof d];
                    std::memcpy(raw, &d, sizeof d);
                    out.append(raw, sizeof raw);
                    break;
                }
                case json::Kind::String: append_text(out, v.as_string()); break;
                case json::Kind::Array:
                case json::Kind::Object: {
                    thread_local std::string text;
                    text.clear();
                    json::write_compact(text, v);
                    append_text(out, text);
                    break;
                }
            }
        }
    }
}

Cell CellReader::next() noexcept {
    Cell cell;
    if (p_ >= end_) return cell;
    cell.kind = static_cast<CellKind>(*p_++);
    if (cell.kind == CellKind::Number) {
        std::memcpy(&cell.number, p_, sizeof cell.number);
        p_ += sizeof cell.number;
    } else if (cell.kind == CellKind::Text) {
        std::uint64_t size = 0;
        int shift = 0;
        while (true) {
            const auto byte = static_cast<unsigned char>(*p_++);
            size |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if (byte < 0x80) break;
            shift += 7;
        }
        cell.text = std::string_view(p_, static_cast<std::size_t>(size));
        p_ += size + 1;
    }
    return cell;
}

}  // namespace quenza::sink
