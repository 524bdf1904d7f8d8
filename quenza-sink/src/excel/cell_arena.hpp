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

enum class CellKind : std::uint8_t { Empty, False, True, Number, Text };

struct Cell {
    CellKind kind = CellKind::Empty;
    double number = 0;
    std::string_view text;  //!< followed by a NUL byte in the arena
};

//! One batch's cells, row by row, in the batch's key order.
struct CellSegment {
    std::shared_ptr<const RecordKeys> keys;
    std::uint64_t rows = 0;
    std::string bytes;
};

//! Appends the encoded cells of every record of `batch` to `out`:
//! null, an empty text and a non-finite number become empty cells, numbers the nearest
//! 64-bit float, arrays and objects their compact JSON text.
void encode_cells(std::string& out, const RecordBatch& batch);

//! Reads the cells of a segment back in the order they were encoded.
class CellReader {
public:
    explicit CellReader(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}
    Cell next() noexcept;

private:
    const char* p_;
    const char* end_;
};

}  // namespace quenza::sink
