#include "parquet/definition_levels.hpp"

#include <algorithm>
#include <bit>

#include "parquet/rle_hybrid.hpp"

namespace quenza::sink::parquet {
namespace {

// Bit-packed sections hold at most this many groups of 8, so their header fits one byte.
constexpr std::size_t kMaxGroupsPerSection = 63;

void put_run(std::string& out, std::size_t length, bool value) {
    put_rle_run_header(out, length);
    out.push_back(value ? 1 : 0);
}

bool bit_at(const std::uint64_t* bits, std::size_t i) { return (bits[i >> 6] >> (i & 63)) & 1; }

// 8 levels starting at `i`, LSB first (bits past the end read as 0).
unsigned char byte_at(const std::uint64_t* bits, std::size_t i) {
    const std::size_t word = i >> 6;
    const unsigned shift = i & 63;
    std::uint64_t v = bits[word] >> shift;
    if (shift > 56) v |= bits[word + 1] << (64 - shift);
    return static_cast<unsigned char>(v);
}

// Number of levels from `i` (before `count`) equal to the level at `i`.
std::size_t run_length(const std::uint64_t* bits, std::size_t i, std::size_t count) {
    const std::uint64_t flip = bit_at(bits, i) ? ~std::uint64_t{0} : 0;
    std::size_t pos = i;
    while (pos < count) {
        const unsigned shift = pos & 63;
        const std::uint64_t differing = (bits[pos >> 6] ^ flip) >> shift;
        if (differing != 0) {
            pos += static_cast<std::size_t>(std::countr_zero(differing));
            break;
        }
        pos += 64 - shift;
    }
    return std::min(pos, count) - i;
}

}  // namespace

void encode_definition_levels(const std::uint64_t* bits, std::size_t count, std::size_t present, std::string& out) {
    if (count == 0) return;
    if (present == count || present == 0) {
        put_run(out, count, present != 0);
        return;
    }
    std::size_t i = 0;
    while (i < count) {
        const std::size_t run = run_length(bits, i, count);
        if (run >= kShortestRun) {
            put_run(out, run, bit_at(bits, i));
            i += run;
            continue;
        }
        // Bit-packed groups of 8 until a long run starts at a group boundary.
        std::size_t groups = 0;
        std::size_t end = i;
        do {
            ++groups;
            end += 8;
        } while (end < count && groups < kMaxGroupsPerSection && run_length(bits, end, count) < kRunWorthSwitching);
        put_bit_packed_header(out, groups);
        for (std::size_t g = 0; g < groups; ++g) out.push_back(static_cast<char>(byte_at(bits, i + g * 8)));
        i = std::min(end, count);
    }
}

}  // namespace quenza::sink::parquet
