#pragma once
// UTF-8 helpers for rule texts: decoding to scalar values, encoding, and
// trimming Unicode white space.

#include <string>
#include <string_view>
#include <vector>

namespace quenza::fake {

inline constexpr char32_t kReplacementChar = 0xFFFD;

//! The scalar values of `text`; each byte of a malformed sequence becomes U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);

//! Appends the UTF-8 form of `c`, which must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

//! Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

//! `text` without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace quenza::fake
