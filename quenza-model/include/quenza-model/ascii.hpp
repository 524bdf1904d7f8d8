#pragma once
// ASCII-only text helpers for protocol words (header values, schemes, host
// names, key names), where case folding must not depend on the locale.

#include <string_view>

namespace quenza::ascii {

constexpr char to_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

//! Whether `a` and `b` are equal when ASCII letters are compared without case.
constexpr bool iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    }
    return true;
}

}  // namespace quenza::ascii
