#pragma once
// A string hasher keyed with per-process random keys (SipHash-2-4), so that
// nobody outside the process can choose keys that collide in our maps.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quenza::engine::detail {

struct SipKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

std::uint64_t siphash24(SipKey key, std::string_view data) noexcept;

//! The key drawn from the operating system's random source on first use.
SipKey process_hash_key();

struct KeyedStringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return static_cast<std::size_t>(siphash24(key, s)); }
    SipKey key = process_hash_key();
};

}  // namespace quenza::engine::detail
