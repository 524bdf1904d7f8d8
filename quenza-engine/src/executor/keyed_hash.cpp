/*
 * Computes SipHash-2-4 of a byte string under a 128-bit key that is drawn at random once per
 * process. siphash24 feeds the input to a SipState eight bytes at a time, closes with a word
 * holding the leftover bytes and the length, then folds the state into 64 bits.
 */
#include "quenza-engine/keyed_hash.hpp"

#include <cstring>
#include <random>

namespace quenza::engine::detail {
namespace {

// b must stay within 1 to 63: with 0 the right shift would be by 64, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

// Builds the word byte by byte, so neither alignment nor the host's byte order affects the hash.
std::uint64_t load_le64(const unsigned char* p) noexcept {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() noexcept {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void compress(std::uint64_t m) noexcept {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

}  // namespace

std::uint64_t siphash24(SipKey key, std::string_view data) noexcept {
    SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
               key.k1 ^ 0x7465646279746573ULL};
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    const std::size_t whole = n - n % 8;
    for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le64(p + i));
    // The tail is at most 7 bytes and fills bits 0 to 55, leaving the top byte to the length
    // modulo 256. For n = 13, whole is 8 and bytes 8 to 12 land at shifts 0 to 32.
    std::uint64_t last = static_cast<std::uint64_t>(n) << 56;
    for (std::size_t i = whole; i < n; ++i) last |= static_cast<std::uint64_t>(p[i]) << (8 * (i - whole));
    s.compress(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

SipKey process_hash_key() {
    static const SipKey key = [] {
        std::random_device rd;  // getrandom() on Linux
        auto draw = [&] { return (static_cast<std::uint64_t>(rd()) << 32) | rd(); };
        return SipKey{draw(), draw()};
    }();
    return key;
}

}  // namespace quenza::engine::detail
