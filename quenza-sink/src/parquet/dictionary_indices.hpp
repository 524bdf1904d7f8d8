#pragma once
// Dictionary indices of a data page: one byte with the bit width, then the
// indices in the RLE/bit-packed hybrid encoding at that width.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quenza::sink::parquet {

//! Bits needed for indices into a dictionary of `entries` values (at least 1).
int index_bit_width(std::size_t entries) noexcept;

//! Appends the bit width byte and the hybrid encoding of `count` indices, each
//! below 2^bit_width. Runs of 8 or more equal indices become RLE runs, the rest
//! bit-packed groups of 8 (the last group padded with zeros).
void encode_dictionary_indices(const std::uint32_t* indices, std::size_t count, int bit_width, std::string& out);

}  // namespace quenza::sink::parquet
