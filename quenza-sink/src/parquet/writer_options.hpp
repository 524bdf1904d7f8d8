#pragma once
// Page, dictionary and row-group bounds of the Parquet writer.

#include <cstddef>
#include <cstdint>

namespace quenza::sink::parquet {

struct WriterOptions {
    //! A page closes once its PLAIN values reach this many bytes ...
    std::size_t page_bytes = std::size_t{1} << 20;
    //! ... or it holds this many rows (bounds pages of nulls and booleans).
    std::size_t page_rows = std::size_t{1} << 17;
    //! Text, integer and double columns start each chunk with a dictionary; once
    //! its PLAIN values would pass this many bytes the rest of the chunk is PLAIN.
    //! 0 writes every page PLAIN.
    std::size_t dictionary_bytes = std::size_t{1} << 20;
    //! A row group closes at this many rows ...
    std::uint64_t row_group_rows = 1'000'000;
    //! ... or once its compressed pages take this many bytes of memory.
    std::size_t row_group_bytes = std::size_t{64} << 20;
};

}  // namespace quenza::sink::parquet
