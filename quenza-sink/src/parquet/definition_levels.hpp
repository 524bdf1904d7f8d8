#pragma once
// Definition levels of an optional flat column: one bit per row (1 = value
// present), written in the RLE/bit-packed hybrid encoding with bit width 1.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quenza::sink::parquet {

//! Appends the hybrid encoding of `count` levels held LSB-first in `bits`
//! (without the 4-byte length prefix of data pages). `present` is the number of
//! set bits; it selects the single-run fast paths. `bits` must hold one spare
//! zero word past the last level.
void encode_definition_levels(const std::uint64_t* bits, std::size_t count, std::size_t present, std::string& out);

}  // namespace quenza::sink::parquet
