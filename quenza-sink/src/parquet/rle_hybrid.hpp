#pragma once
// Run headers of the RLE/bit-packed hybrid encoding shared by definition levels
// and dictionary indices: each run starts with a varint whose low bit tells an
// RLE run (0) from a bit-packed section (1).

#include <cstddef>
#include <cstdint>
#include <string>

#include "varint.hpp"

namespace quenza::sink::parquet {

//! A repeated value from this length on is written as an RLE run.
inline constexpr std::size_t kShortestRun = 8;
//! A run at least this long at a group boundary ends a bit-packed section.
inline constexpr std::size_t kRunWorthSwitching = 16;

//! Header of an RLE run of `length` values; the repeated value follows.
inline void put_rle_run_header(std::string& out, std::size_t length) {
    append_varint(out, static_cast<std::uint64_t>(length) << 1);
}

//! Header of a bit-packed section of `groups` groups of 8 values.
inline void put_bit_packed_header(std::string& out, std::size_t groups) {
    append_varint(out, (static_cast<std::uint64_t>(groups) << 1) | 1);
}

}  // namespace quenza::sink::parquet
