/*
 * Flattens a batch into one byte string of tagged cells and reads such a string back. A kind byte
 * opens each cell; a Number adds eight raw bytes, an Integer a zigzag varint, a text its length
 * and bytes, and the other kinds nothing. encode_cells and CellReader::next must agree on this
 * layout, since one misread payload shifts every cell after it. While encoding, an upper bound for
 * the sheet XML is summed up.
 */
#include "cell_arena.hpp"

#include <cmath>
#include <cstring>

#include "quenza-model/json/writer.hpp"
#include "sheet_xml.hpp"
#include "varint.hpp"
#include "xml_text.hpp"

namespace quenza::sink {
namespace {

// 2^53: every whole number up to it is a 64-bit float exactly.
constexpr std::uint64_t kExactInteger = std::uint64_t{1} << 53;

// Appends a text cell; returns its XML bound.
std::uint64_t append_text(std::string& out, std::string_view text) {
    if (text.empty()) {
        out.push_back(static_cast<char>(CellKind::Empty));
        return 0;
    }
    // Decided once here and kept in the kind, so the text need not be scanned again to learn
    // whether it needs escaping.
    const bool plain = xml_text_is_plain(text);
    out.push_back(static_cast<char>(plain ? CellKind::Text : CellKind::MarkedText));
    append_varint(out, text.size());
    out.append(text);
    return text_cell_bound(text.size(), plain);
}

}  // namespace

CellSegment encode_cells(const RecordBatch& batch, std::string& out) {
    out.clear();
    CellSegment segment;
    segment.keys = batch.keys_ptr();
    segment.rows = batch.size();
    segment.marks.reserve(batch.size() / CellSegment::kRowsPerMark + 1);
    std::uint64_t bound = 0;
    const auto& order = batch.keys().sorted_order();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // Taken before the row's first cell, so a CellReader can start at any mark. 600 rows give
        // marks for rows 0, 256 and 512.
        if (i % CellSegment::kRowsPerMark == 0) segment.marks.push_back(out.size());
        bound += kMaxRowXml;
        const auto row = batch.row(i);
        for (std::size_t column : order) {
            const json::Value& v = row[column];
            switch (v.kind()) {
                case json::Kind::Null: out.push_back(static_cast<char>(CellKind::Empty)); break;
                case json::Kind::Bool:
                    out.push_back(static_cast<char>(v.as_bool() ? CellKind::True : CellKind::False));
                    bound += kMaxBooleanCellXml;
                    break;
                // Whole numbers beyond 2^53 in size fall through to the float case and may be
                // rounded: 2^53 + 1 becomes 2^53.
                case json::Kind::U64:
                case json::Kind::I64:
                    // Whole numbers a 64-bit float holds exactly (ids, counts, ages) as
                    // varints: most take two or three bytes instead of nine.
                    if (v.is_u64() ? v.as_u64() <= kExactInteger
                                   : v.as_i64() >= -static_cast<std::int64_t>(kExactInteger)) {
                        out.push_back(static_cast<char>(CellKind::Integer));
                        const std::int64_t n = v.is_u64() ? static_cast<std::int64_t>(v.as_u64()) : v.as_i64();
                        // Zigzag moves the sign into the lowest bit, so small negative numbers
                        // stay short too: -3 becomes 5, and 300 becomes 600, which takes two
                        // bytes.
                        append_varint(out, zigzag(n));
                        bound += kMaxNumberCellXml;
                        break;
                    }
                    [[fallthrough]];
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
                    bound += kMaxNumberCellXml;
                    break;
                }
                case json::Kind::String: bound += append_text(out, v.as_string()); break;
                case json::Kind::Array:
                case json::Kind::Object: {
                    // Keeps its capacity from cell to cell; append_text copies the content out
                    // before the next use clears it.
                    thread_local std::string text;
                    text.clear();
                    json::write_compact(text, v);
                    bound += append_text(out, text);
                    break;
                }
            }
        }
    }
    segment.xml_bound = bound;
    return segment;
}

// Takes seven bits per byte, lowest first, until a byte below 0x80. The bytes 0xD8 0x04 give 88 +
// (4 << 7) = 600. There is no check against end_, so p_ must stand at a varint written by
// encode_cells.
std::uint64_t CellReader::read_varint() noexcept {
    std::uint64_t n = 0;
    int shift = 0;
    while (true) {
        const auto byte = static_cast<unsigned char>(*p_++);
        n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (byte < 0x80) return n;
        shift += 7;
    }
}

// Past the end it returns an Empty cell, which looks just like a stored one, and row ends are not
// marked. The caller therefore has to count cells by the segment's rows and keys.
Cell CellReader::next() noexcept {
    Cell cell;
    if (p_ >= end_) return cell;
    cell.kind = static_cast<CellKind>(*p_++);
    if (cell.kind == CellKind::Number) {
        std::memcpy(&cell.number, p_, sizeof cell.number);
        p_ += sizeof cell.number;
    } else if (cell.kind == CellKind::Integer) {
        cell.integer = unzigzag(read_varint());
    } else if (cell.kind == CellKind::Text || cell.kind == CellKind::MarkedText) {
        const std::uint64_t size = read_varint();
        // Points into the segment's bytes without copying, so the cell's text is valid only as
        // long as they are.
        cell.text = std::string_view(p_, static_cast<std::size_t>(size));
        p_ += size;
    }
    return cell;
}

}  // namespace quenza::sink
