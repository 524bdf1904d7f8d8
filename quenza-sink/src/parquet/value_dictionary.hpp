#pragma once
// The dictionary of a column chunk: each distinct value once, in order of first
// appearance, with an open-addressing hash table from value to index. The
// values are kept PLAIN-encoded, so the dictionary page body is the store itself.
//
// Fixed-width values (INT64, DOUBLE) are keyed by their 8 bytes: -0.0 and +0.0
// are two entries, and a NaN matches only a NaN with the same bits.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quenza::sink::parquet {

//! Returned by find_or_add() when a new value would take the dictionary past its bound.
inline constexpr std::uint32_t kDictionaryFull = UINT32_MAX;

namespace detail {

inline std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    h ^= h >> 32;
    return h;
}

inline std::uint64_t hash_bytes(const char* p, std::size_t n) {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ (n * 0xff51afd7ed558ccdULL);
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 31;
        p += 8;
        n -= 8;
    }
    if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        h = (h ^ ((std::uint64_t{a} << 32) | b)) * 0xbf58476d1ce4e5b9ULL;
    } else if (n > 0) {
        const auto a = static_cast<unsigned char>(p[0]);
        const auto b = static_cast<unsigned char>(p[n / 2]);
        const auto c = static_cast<unsigned char>(p[n - 1]);
        h = (h ^ (a | (std::uint64_t{b} << 8) | (std::uint64_t{c} << 16))) * 0xbf58476d1ce4e5b9ULL;
    }
    return mix(h);
}

}  // namespace detail

//! A dictionary of 8-byte values.
class FixedDictionary {
public:
    FixedDictionary() { reset_table(kInitialSlots); }

    std::size_t size() const noexcept { return values_.size(); }
    //! Bytes of the PLAIN-encoded values (the dictionary page body).
    std::size_t plain_bytes() const noexcept { return values_.size() * 8; }
    std::uint64_t value(std::uint32_t index) const noexcept { return values_[index]; }
    std::string_view plain() const noexcept {
        return {reinterpret_cast<const char*>(values_.data()), values_.size() * 8};
    }

    //! The index of `bits`, added when new unless that takes plain_bytes() past `bound`.
    std::uint32_t find_or_add(std::uint64_t bits, std::size_t bound) {
        std::size_t slot = (bits * 0x9E3779B97F4A7C15ULL) >> shift_;
        while (true) {
            const std::uint32_t entry = slots_[slot];
            if (entry == 0) break;
            if (values_[entry - 1] == bits) return entry - 1;
            slot = (slot + 1) & mask_;
        }
        if (plain_bytes() + 8 > bound) return kDictionaryFull;
        values_.push_back(bits);
        slots_[slot] = static_cast<std::uint32_t>(values_.size());
        if (values_.size() * 2 > slots_.size()) grow();
        return static_cast<std::uint32_t>(values_.size() - 1);
    }

    //! Appends the PLAIN encoding of the values at `indices` to `out`.
    void append_plain(const std::vector<std::uint32_t>& indices, std::string& out) const {
        const std::size_t at = out.size();
        out.resize(at + indices.size() * 8);
        char* to = out.data() + at;
        for (std::uint32_t index : indices) {
            std::memcpy(to, &values_[index], 8);
            to += 8;
        }
    }

    void clear() {
        values_.clear();
        std::fill(slots_.begin(), slots_.end(), 0);
    }

private:
    static constexpr std::size_t kInitialSlots = 1024;
    void reset_table(std::size_t slots);
    void grow();

    std::vector<std::uint64_t> values_;
    std::vector<std::uint32_t> slots_;  //!< entry index + 1, 0 = empty
    std::size_t mask_ = 0;
    int shift_ = 0;
};

//! A dictionary of byte strings.
class StringDictionary {
public:
    StringDictionary() { reset_table(kInitialSlots); }

    std::size_t size() const noexcept { return offsets_.size(); }
    //! Bytes of the PLAIN-encoded values (the dictionary page body).
    std::size_t plain_bytes() const noexcept { return plain_.size(); }
    std::string_view value(std::uint32_t index) const noexcept {
        const std::uint32_t at = offsets_[index];
        std::uint32_t length;
        std::memcpy(&length, plain_.data() + at, 4);
        return {plain_.data() + at + 4, length};
    }
    //! The PLAIN encoding of entry `index` (length prefix included).
    std::string_view plain_value(std::uint32_t index) const noexcept {
        const std::string_view v = value(index);
        return {v.data() - 4, v.size() + 4};
    }
    std::string_view plain() const noexcept { return plain_; }

    //! The index of `value`, added when new unless that takes plain_bytes() past `bound`.
    std::uint32_t find_or_add(std::string_view value, std::size_t bound) {
        const std::uint64_t hash = detail::hash_bytes(value.data(), value.size());
        const auto tag = static_cast<std::uint32_t>(hash);
        std::size_t slot = hash >> shift_;
        while (true) {
            const Slot s = slots_[slot];
            if (s.entry == 0) break;
            if (s.tag == tag && this->value(s.entry - 1) == value) return s.entry - 1;
            slot = (slot + 1) & mask_;
        }
        if (plain_.size() + 4 + value.size() > bound) return kDictionaryFull;
        offsets_.push_back(static_cast<std::uint32_t>(plain_.size()));
        const auto length = static_cast<std::uint32_t>(value.size());
        const char prefix[4] = {static_cast<char>(length), static_cast<char>(length >> 8),
                                static_cast<char>(length >> 16), static_cast<char>(length >> 24)};
        plain_.append(prefix, 4).append(value);
        slots_[slot] = Slot{tag, static_cast<std::uint32_t>(offsets_.size())};
        if (offsets_.size() * 2 > slots_.size()) grow();
        return static_cast<std::uint32_t>(offsets_.size() - 1);
    }

    void clear() {
        plain_.clear();
        offsets_.clear();
        std::fill(slots_.begin(), slots_.end(), Slot{});
    }

private:
    struct Slot {
        std::uint32_t tag = 0;    //!< low bits of the value's hash
        std::uint32_t entry = 0;  //!< entry index + 1, 0 = empty
    };
    static constexpr std::size_t kInitialSlots = 1024;
    void reset_table(std::size_t slots);
    void grow();

    std::string plain_;                   //!< entries PLAIN-encoded, in index order
    std::vector<std::uint32_t> offsets_;  //!< where each entry starts in plain_
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    int shift_ = 0;
};

}  // namespace quenza::sink::parquet
