#pragma once
// Variable-length integers as the sinks write them: unsigned LEB128 (seven bits
// per byte, low group first, high bit set on all but the last byte) and the
// zigzag mapping that gives small negative numbers short encodings too.

#include <cstdint>
#include <string>

namespace quenza::sink {

//! Appends `v` as an unsigned LEB128 varint.
inline void append_varint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

//! Maps 0, -1, 1, -2, ... to 0, 1, 2, 3, ...
constexpr std::uint64_t zigzag(std::int64_t v) noexcept {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

//! The inverse of zigzag().
constexpr std::int64_t unzigzag(std::uint64_t v) noexcept {
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

}  // namespace quenza::sink
