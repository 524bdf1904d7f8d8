/*
 * Formats one worksheet as XML with inline strings, so that no shared string table is needed. The
 * constructor works out the column letters, which the header and the rows both use. A caller
 * checks header_error, then appends the head, the rows span by span, and the tail. Each piece
 * reserves an upper bound in the buffer, writes through a bare pointer and then advances by what
 * it used, so the bounds must cover every byte written. Formatting rows changes nothing in the
 * object, so spans can be formatted at the same time into separate buffers.
 */
#include "sheet_xml.hpp"

#include <algorithm>
#include <charconv>

#include "quenza-model/utf8.hpp"
#include "xml_text.hpp"

namespace quenza::sink {
namespace {

constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
constexpr std::string_view kTail = "</sheetData></worksheet>";

bool text_too_long(std::string_view text) noexcept {
    // Only a text of more bytes than the limit can hold more characters than it.
    return text.size() > kMaxTextChars && utf8::length(text) > kMaxTextChars;
}

// The text of a cell between <is> and </is>.
char* put_text(char* p, const Cell& cell) noexcept {
    // Text of this kind is copied without escaping, so the kind must have been chosen from the
    // content, as append_head does with xml_text_is_plain.
    if (cell.kind == CellKind::Text) {
        p = put(p, "<t>");
        p = put(p, cell.text);
    } else {
        p = put(p, xml_text_needs_preserve(cell.text) ? "<t xml:space=\"preserve\">" : "<t>");
        p = append_xml_text(p, cell.text);
    }
    return put(p, "</t>");
}

// Must match put_text: the kind that is copied unchanged needs its own size, the other kind the
// room for escaping.
std::size_t text_bound(const Cell& cell) noexcept {
    return text_cell_bound(cell.text.size(), cell.kind == CellKind::Text);
}

// The mark one past the last stands for the end of the bytes, so the end of a span needs no
// special case.
std::size_t mark_offset(const CellSegment& segment, std::size_t mark) noexcept {
    return mark < segment.marks.size() ? segment.marks[mark] : segment.bytes.size();
}

}  // namespace

SheetXml::SheetXml(std::vector<std::string_view> columns) : columns_(std::move(columns)) {
    // Letters are made for the columns a sheet can hold, while columns_ keeps the full header, so
    // that header_error can still see the excess.
    const std::size_t n = std::min(columns_.size(), kMaxColumns);
    refs_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        char letters[4];
        std::size_t size = 0;
        // Letters have no zero digit, hence the c - 1 in both places. The 28th column gives 'B',
        // then 'A', which the loop below reverses to "AB". The last allowed column, XFD, has three
        // letters, so four places are enough.
        for (std::size_t c = i + 1; c > 0; c = (c - 1) / 26) letters[size++] = static_cast<char>('A' + (c - 1) % 26);
        Ref& ref = refs_[i];
        ref.size = static_cast<std::uint8_t>(size);
        for (std::size_t k = 0; k < size; ++k) ref.text[k] = letters[size - 1 - k];
    }
}

// Must return None before append_rows is called, since that indexes refs_ by column and refs_
// stops at kMaxColumns.
SheetError SheetXml::header_error() const noexcept {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i >= kMaxColumns) return SheetError::Position;
        if (text_too_long(columns_[i])) return SheetError::TextLength;
    }
    return SheetError::None;
}

double SheetXml::stored_width(std::string_view name) noexcept {
    // The width in characters of the widest digit (7 pixels in the default font), with
    // 5 pixels of padding, in 1/256ths of a character, cut down.
    const auto chars = static_cast<std::uint64_t>(std::clamp<std::size_t>(name.size(), 15, 50));
    // A name of 15 or fewer gives (15 * 7 + 5) * 256 / 7 = 4022 in whole numbers, stored as
    // 15.7109375.
    return static_cast<double>((chars * 7 + 5) * 256 / 7) / 256.0;
}

std::uint64_t SheetXml::head_bound() const noexcept {
    std::uint64_t bound = kHead.size() + kTail.size() + 64;
    // Per column, 96 bytes cover its <col> element, and the rest its header cell with the name at
    // its longest after escaping.
    for (std::string_view name : columns_) bound += 96 + kMaxTextCellXml + xml_text_bound(name.size());
    return bound;
}

bool SheetXml::append_head(ByteBuffer& out) const {
    char* p = out.tail(head_bound());
    if (!p) return false;
    char* const start = p;
    p = put(p, kHead);
    if (!refs_.empty()) {
        p = put(p, "<cols>");
        for (std::size_t i = 0; i < refs_.size(); ++i) {
            // Holds two numbers back to back: the column number up to col, then the width from col
            // to width.
            char number[24];
            const auto col = std::to_chars(number, number + sizeof number, i + 1).ptr;
            const auto width = std::to_chars(col, number + sizeof number, stored_width(columns_[i])).ptr;
            p = put(p, "<col min=\"");
            p = put(p, std::string_view(number, static_cast<std::size_t>(col - number)));
            p = put(p, "\" max=\"");
            p = put(p, std::string_view(number, static_cast<std::size_t>(col - number)));
            p = put(p, "\" width=\"");
            p = put(p, std::string_view(col, static_cast<std::size_t>(width - col)));
            p = put(p, "\" customWidth=\"1\"/>");
        }
        p = put(p, "</cols>");
    }
    p = put(p, "<sheetData>");
    if (!refs_.empty()) {
        p = put(p, "<row r=\"1\">");
        for (std::size_t i = 0; i < refs_.size(); ++i) {
            p = put(p, "<c r=\"");
            p = put(p, std::string_view(refs_[i].text, refs_[i].size));
            // An empty name still gets the bold format, on an empty cell.
            if (columns_[i].empty()) {
                // The leading 1 is the row number that completes the reference, as in "A1".
                p = put(p, "1\" s=\"1\"/>");
                continue;
            }
            p = put(p, "1\" s=\"1\" t=\"inlineStr\"><is>");
            Cell cell;
            cell.kind = xml_text_is_plain(columns_[i]) ? CellKind::Text : CellKind::MarkedText;
            cell.text = columns_[i];
            p = put_text(p, cell);
            p = put(p, "</is></c>");
        }
        p = put(p, "</row>");
    }
    // The buffer's size changes here for the first time, so a failed reservation above leaves it
    // as it was.
    out.advance(static_cast<std::size_t>(p - start));
    return true;
}

bool SheetXml::append_tail(ByteBuffer& out) { return out.append(kTail); }

SheetError SheetXml::append_rows(ByteBuffer& out, std::span<const SheetBlock> blocks, const RowSpan& span) const {
    for (std::size_t b = span.first_block; b <= span.last_block && b < blocks.size(); ++b) {
        const SheetBlock& block = blocks[b];
        const CellSegment& segment = *block.segment;
        // Blocks between the first and the last are taken whole; the two at the ends are cut at
        // the span's marks.
        const std::size_t first_mark = b == span.first_block ? span.first_mark : 0;
        const std::size_t end_mark = b == span.last_block ? span.end_mark : segment.marks.size();
        // Happens when cut_rows ended a span at the end of a block: the next span starts there and
        // has nothing to take from that block.
        if (first_mark >= end_mark) continue;
        const std::size_t begin = mark_offset(segment, first_mark);
        const std::size_t end = mark_offset(segment, end_mark);
        CellReader reader(segment.bytes.substr(begin, end - begin));
        const std::uint64_t first = first_mark * CellSegment::kRowsPerMark;
        // The last mark may stand for fewer rows than the others, so the product is cut to the
        // segment's real row count.
        const std::uint64_t last = std::min<std::uint64_t>(end_mark * CellSegment::kRowsPerMark, segment.rows);
        for (std::uint64_t r = first; r < last; ++r) {
            const std::uint64_t row = block.first_row + r;
            char number[24];
            const auto digits_end = std::to_chars(number, number + sizeof number, row + 1).ptr;
            const std::string_view digits(number, static_cast<std::size_t>(digits_end - number));
            bool open = false;
            for (std::uint32_t column : block.columns) {
                // One cell is read for each column of the block, empty ones included, or the
                // reader would fall out of step with the columns. Sheet columns that the batch has
                // no key for get no cell.
                const Cell cell = reader.next();
                if (cell.kind == CellKind::Empty) continue;
                // Rows count from 0 with the header, so 1,048,575 is the last allowed and is
                // written as 1048576. Empty cells beyond it do no harm, as the test comes after
                // they are skipped.
                if (row >= kMaxRows) return SheetError::Position;
                const bool text = cell.kind == CellKind::Text || cell.kind == CellKind::MarkedText;
                if (text && text_too_long(cell.text)) return SheetError::TextLength;
                // Reserved afresh for each cell, with room for opening and closing the row.
                // Booleans fit within the bound for numbers.
                char* p = out.tail(kMaxRowXml + (text ? text_bound(cell) : kMaxNumberCellXml));
                if (!p) return SheetError::Memory;
                char* const start = p;
                // The row opens at its first cell with a value, so a row of empty cells leaves no
                // element at all.
                if (!open) {
                    p = put(p, "<row r=\"");
                    p = put(p, digits);
                    p = put(p, "\">");
                    open = true;
                }
                p = put(p, "<c r=\"");
                p = put(p, std::string_view(refs_[column].text, refs_[column].size));
                p = put(p, digits);
                p = put(p, "\"");
                switch (cell.kind) {
                    case CellKind::False: p = put(p, " t=\"b\"><v>0</v></c>"); break;
                    case CellKind::True: p = put(p, " t=\"b\"><v>1</v></c>"); break;
                    case CellKind::Number:
                        p = put(p, "><v>");
                        // std::to_chars ignores the locale, so the decimal separator is a point,
                        // as the XML needs.
                        p = std::to_chars(p, p + 32, cell.number).ptr;
                        p = put(p, "</v></c>");
                        break;
                    case CellKind::Integer:
                        p = put(p, "><v>");
                        p = std::to_chars(p, p + 32, cell.integer).ptr;
                        p = put(p, "</v></c>");
                        break;
                    // Just the two text kinds get here, because empty cells were skipped above.
                    default:
                        p = put(p, " t=\"inlineStr\"><is>");
                        p = put_text(p, cell);
                        p = put(p, "</is></c>");
                        break;
                }
                out.advance(static_cast<std::size_t>(p - start));
            }
            if (open && !out.append("</row>")) return SheetError::Memory;
        }
    }
    return SheetError::None;
}

// Tests in the same order as append_rows, so that both report the same first error for the same
// blocks. It needs the number of columns, but not their positions.
SheetError SheetXml::check_rows(std::span<const SheetBlock> blocks) const {
    for (const SheetBlock& block : blocks) {
        CellReader reader(block.segment->bytes);
        for (std::uint64_t r = 0; r < block.segment->rows; ++r) {
            const std::uint64_t row = block.first_row + r;
            for (std::size_t k = 0; k < block.columns.size(); ++k) {
                const Cell cell = reader.next();
                if (cell.kind == CellKind::Empty) continue;
                if (row >= kMaxRows) return SheetError::Position;
                if ((cell.kind == CellKind::Text || cell.kind == CellKind::MarkedText) && text_too_long(cell.text))
                    return SheetError::TextLength;
            }
        }
    }
    return SheetError::None;
}

}  // namespace quenza::sink
