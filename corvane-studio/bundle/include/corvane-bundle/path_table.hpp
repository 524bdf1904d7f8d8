#pragma once
// The lookup table from URL paths to file indices. It is computed when the
// bundle is generated (hash and displace): a path's bucket gives a
// displacement, the displacement gives its slot, and every path of the bundle
// has a slot of its own. A path outside the bundle also lands on some slot, so
// the caller confirms the candidate by comparing the full path.

#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::bundle {

//! Seeded 64-bit hash of a path. The generator and the lookup must agree on it,
//! so it lives here, inline, and never changes without regenerating bundles.
constexpr std::uint64_t path_hash(std::string_view path, std::uint64_t seed) noexcept {
    auto mix = [](std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        x ^= x >> 31;
        return x;
    };
    std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed + 0x9e3779b97f4a7c15ULL);
    for (char c : path) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return mix(h ^ path.size());
}

//! Seeds of the bucket step have the top bit set; displacements are 32-bit, so
//! the two steps never hash with the same seed.
inline constexpr std::uint64_t bucket_seed_flag = std::uint64_t{1} << 63;

struct PathTableView {
    std::uint64_t bucket_seed = 0;
    std::span<const std::uint32_t> displacements;  // one per bucket
    std::span<const std::int32_t> slots;           // file index, or -1 for a free slot
};

//! The only index that can hold `path`, or -1. Not a match yet: compare paths.
constexpr std::int32_t candidate_index(const PathTableView& table, std::string_view path) noexcept {
    if (table.displacements.empty() || table.slots.empty()) {
        return -1;
    }
    const std::uint64_t bucket = path_hash(path, table.bucket_seed) % table.displacements.size();
    const std::uint64_t slot = path_hash(path, table.displacements[bucket]) % table.slots.size();
    return table.slots[slot];
}

}  // namespace corvane::bundle
