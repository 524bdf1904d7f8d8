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

//! Whether `c` is ASCII white space: space, tab, line feed, carriage return, form feed or vertical tab.
constexpr bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

//! `s` without the ASCII white space at either end.
constexpr std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace quenza::ascii
