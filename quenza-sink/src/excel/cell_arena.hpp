#pragma once
// The records of one entity held compactly until the workbook is written: each batch
// keeps its key list (shared by the entity's batches) and one tagged entry per cell,
// already mapped to what the cell will hold, instead of a tree of JSON values.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quenza-model/record_batch.hpp"

namespace quenza::sink {

enum class CellKind : std::uint8_t {
    Empty,
    False,
    True,
    Number,
    Integer,     //!< a number that is a whole number of at most 53 bits: stored shorter
    Text,        //!< goes into the XML as it is
    MarkedText,  //!< needs escaping, or xml:space="preserve"
};

struct Cell {
    CellKind kind = CellKind::Empty;
    double number = 0;
    std::int64_t integer = 0;
    std::string_view text;
};

//! One batch's cells, row by row; within a row in byte order of the keys (the order
//! of the sheet's columns).
struct CellSegment {
    //! A mark every kRowsPerMark rows, so that the rows can be cut into pieces.
    static constexpr std::uint64_t kRowsPerMark = 256;

    std::shared_ptr<const RecordKeys> keys;
    std::uint64_t rows = 0;
    std::string_view bytes;            //!< held by the caller of encode_cells
    std::vector<std::uint64_t> marks;  //!< offset in `bytes` of rows 0, kRowsPerMark, ...
    std::uint64_t xml_bound = 0;       //!< at most how many bytes of sheet XML the rows make
};

//! Encodes the cells of every record of `batch` into `out` (cleared first), and
//! returns the segment, whose `bytes` the caller points at where it keeps them:
//! null, an empty text and a non-finite number become empty cells, numbers the nearest
//! 64-bit float, arrays and objects their compact JSON text.
CellSegment encode_cells(const RecordBatch& batch, std::string& out);

//! Reads the cells of a segment back in the order they were encoded.
class CellReader {
public:
    explicit CellReader(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}
    Cell next() noexcept;

private:
    std::uint64_t read_varint() noexcept;

    const char* p_;
    const char* end_;
};

}  // namespace quenza::sink
