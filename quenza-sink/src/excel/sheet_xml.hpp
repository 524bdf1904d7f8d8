#pragma once
// The XML of one worksheet part: the head (column widths and the bold header row), the
// data rows, formatted from the cell arena in pieces that may run on any thread, and
// the tail.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "byte_buffer.hpp"
#include "cell_arena.hpp"
#include "xml_text.hpp"

namespace quenza::sink {

constexpr std::uint64_t kMaxRows = 1'048'576;
constexpr std::size_t kMaxColumns = 16'384;
constexpr std::size_t kMaxTextChars = 32'767;

//! At most how many bytes a row adds around its cells, and a cell around its value
//! (the longest reference is XFD1048576; a number takes at most 24 characters).
constexpr std::size_t kMaxRowXml = 32;
constexpr std::size_t kMaxTextCellXml = 80;
constexpr std::size_t kMaxNumberCellXml = 64;
constexpr std::size_t kMaxBooleanCellXml = 48;

//! At most how many bytes a text cell of `size` bytes makes; `plain` when the text
//! goes into the XML unchanged (see xml_text_is_plain).
constexpr std::size_t text_cell_bound(std::size_t size, bool plain) noexcept {
    return kMaxTextCellXml + (plain ? size : xml_text_bound(size));
}

//! Why a sheet cannot be written.
enum class SheetError : std::uint8_t {
    None,
    Position,    //!< a cell beyond the last row or column
    TextLength,  //!< a text longer than a cell holds
    Memory,
};

//! The rows of one batch on its sheet.
struct SheetBlock {
    const CellSegment* segment = nullptr;
    std::vector<std::uint32_t> columns;  //!< sheet column of each cell of a row, ascending
    std::uint64_t first_row = 0;         //!< sheet row (0 = header) of the batch's first record
};

//! Rows of a sheet from the mark `first_mark` of block `first_block` up to, not
//! including, the mark `end_mark` of block `last_block` (a mark one past a block's
//! last one stands for its end).
struct RowSpan {
    std::size_t first_block = 0;
    std::size_t first_mark = 0;
    std::size_t last_block = 0;
    std::size_t end_mark = 0;
};

class SheetXml {
public:
    //! `columns`: the header, in order. Views must outlive the object.
    explicit SheetXml(std::vector<std::string_view> columns);

    //! The header's first cell that breaks a limit, else None.
    SheetError header_error() const noexcept;
    //! At most how many bytes append_head and append_tail write.
    std::uint64_t head_bound() const noexcept;

    //! The XML declaration, the root, the column widths and the header row.
    bool append_head(ByteBuffer& out) const;
    static bool append_tail(ByteBuffer& out);
    //! The data rows of `span`, in order; stops at the first cell that breaks a limit.
    SheetError append_rows(ByteBuffer& out, std::span<const SheetBlock> blocks, const RowSpan& span) const;
    //! As append_rows, writing nothing: only the limits are checked.
    SheetError check_rows(std::span<const SheetBlock> blocks) const;

    //! The width of a column with this name (15 to 50 characters), as stored in the
    //! part: Excel's own padding included, so that Excel shows the width itself.
    static double stored_width(std::string_view name) noexcept;

private:
    struct Ref {
        char text[4];
        std::uint8_t size;
    };
    std::vector<std::string_view> columns_;
    std::vector<Ref> refs_;  //!< column letters
};

}  // namespace quenza::sink
