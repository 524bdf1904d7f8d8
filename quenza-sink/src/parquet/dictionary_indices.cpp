/*
 * Encodes a page's dictionary indices as one width byte followed by RLE runs and bit-packed
 * sections. The encoder walks the indices front to back: at each position it measures the run of
 * equal indices, writes it as a run if it is long enough, and otherwise gathers groups of 8 until
 * a long run begins and packs them together.
 */
#include "parquet/dictionary_indices.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "parquet/rle_hybrid.hpp"

namespace quenza::sink::parquet {
namespace {

// Number of indices from `i` (before `count`) equal to the one at `i`, counting at most `cap`.
std::size_t run_length(const std::uint32_t* indices, std::size_t i, std::size_t count, std::size_t cap) {
    // The cap lets the look-ahead stop once a run is known to be long enough, instead of scanning
    // a long run to its end at every group boundary.
    const std::size_t end = std::min(count, i + cap);
    std::size_t j = i + 1;
    while (j < end && indices[j] == indices[i]) ++j;
    return j - i;
}

// Packs `groups` groups of 8 indices LSB first; indices past `available` count as 0.
void pack_groups(const std::uint32_t* indices, std::size_t available, std::size_t groups, int bit_width,
                 std::string& out) {
    const std::size_t old_size = out.size();
    const std::size_t bytes = groups * static_cast<std::size_t>(bit_width);  // 8 indices take bit_width bytes
    out.resize(old_size + bytes + 8);                                        // slack for the last 8-byte store
    char* p = out.data() + old_size;
    // Fewer than 32 bits are pending before each index is added, so even a 32-bit index fits the
    // 64-bit accumulator. At width 3, indices 1, 2, 3 give 1 + (2 << 3) + (3 << 6) = 209.
    std::uint64_t acc = 0;
    int bits = 0;
    const std::size_t values = groups * 8;
    for (std::size_t k = 0; k < values; ++k) {
        const std::uint64_t v = k < available ? indices[k] : 0;
        acc |= v << bits;
        bits += bit_width;
        if (bits >= 32) {
            const auto low = static_cast<std::uint32_t>(acc);
            std::memcpy(p, &low, 4);
            p += 4;
            acc >>= 32;
            bits -= 32;
        }
    }
    while (bits > 0) {
        *p++ = static_cast<char>(acc);
        acc >>= 8;
        bits -= 8;
    }
    out.resize(old_size + bytes);
}

}  // namespace

int index_bit_width(std::size_t entries) noexcept {
    if (entries <= 2) return 1;
    // The largest index is entries - 1: 5 entries need 3 bits (index 4), 256 need 8 and 257 need
    // 9.
    return static_cast<int>(std::bit_width(static_cast<std::uint64_t>(entries - 1)));
}

void encode_dictionary_indices(const std::uint32_t* indices, std::size_t count, int bit_width, std::string& out) {
    static_assert(std::endian::native == std::endian::little, "packed words are stored in host byte order");
    out.push_back(static_cast<char>(bit_width));
    const std::size_t value_bytes = (static_cast<std::size_t>(bit_width) + 7) / 8;
    std::size_t i = 0;
    while (i < count) {
        const std::size_t run = run_length(indices, i, count, count);
        if (run >= kShortestRun) {
            put_rle_run_header(out, run);
            const std::uint32_t v = indices[i];
            for (std::size_t b = 0; b < value_bytes; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
            i += run;
            continue;
        }
        // Bit-packed groups of 8 until a long run starts at a group boundary.
        std::size_t end = i + 8;
        while (end < count && run_length(indices, end, count, kRunWorthSwitching) < kRunWorthSwitching) end += 8;
        const std::size_t groups = (end - i) / 8;
        put_bit_packed_header(out, groups);
        pack_groups(indices + i, std::min(end, count) - i, groups, bit_width, out);
        i = std::min(end, count);
    }
}

}  // namespace quenza::sink::parquet
