/*
 * Sizes and rebuilds the hash tables of both dictionaries. Entries keep their indices when a table
 * grows; only the slots pointing at them move.
 */
#include "parquet/value_dictionary.hpp"

#include <bit>

namespace quenza::sink::parquet {

void FixedDictionary::reset_table(std::size_t slots) {
    slots_.assign(slots, 0);
    mask_ = slots - 1;
    // The top bits of the hash pick the slot, so the count must be a power of two: 1024 slots give
    // a shift of 54, leaving 10 bits.
    shift_ = 64 - std::countr_zero(slots);
}

void FixedDictionary::grow() {
    reset_table(slots_.size() * 2);
    for (std::size_t i = 0; i < values_.size(); ++i) {
        // Must match the slot computation in find_or_add(), or existing values would no longer be
        // found.
        std::size_t slot = (values_[i] * 0x9E3779B97F4A7C15ULL) >> shift_;
        while (slots_[slot] != 0) slot = (slot + 1) & mask_;
        slots_[slot] = static_cast<std::uint32_t>(i + 1);
    }
}

void StringDictionary::reset_table(std::size_t slots) {
    slots_.assign(slots, Slot{});
    mask_ = slots - 1;
    shift_ = 64 - std::countr_zero(slots);
}

void StringDictionary::grow() {
    reset_table(slots_.size() * 2);
    for (std::size_t i = 0; i < offsets_.size(); ++i) {
        const std::string_view v = value(static_cast<std::uint32_t>(i));
        const std::uint64_t hash = detail::hash_bytes(v.data(), v.size());
        std::size_t slot = hash >> shift_;
        while (slots_[slot].entry != 0) slot = (slot + 1) & mask_;
        slots_[slot] = Slot{static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(i + 1)};
    }
}

}  // namespace quenza::sink::parquet
