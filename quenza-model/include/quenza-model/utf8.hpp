#pragma once
// UTF-8 helpers shared by the whole system: decoding scalar values (strictly:
// no overlong forms, surrogates or values above U+10FFFF), encoding, counting
// and trimming Unicode white space.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenza::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

//! Decodes the scalar value at `pos` into `out`: its byte length, or 0 when the
//! bytes there are not well-formed UTF-8.
std::size_t decode_one(std::string_view text, std::size_t pos, char32_t& out) noexcept;

//! Whether all of `text` is well-formed UTF-8.
bool is_valid(std::string_view text) noexcept;

//! Decodes the scalar at text[i] and advances i; a malformed sequence yields
//! kReplacement for its first byte.
inline char32_t next(std::string_view text, std::size_t& i) noexcept {
    char32_t c;
    const std::size_t len = decode_one(text, i, c);
    if (len == 0) {
        ++i;
        return kReplacement;
    }
    i += len;
    return c;
}

//! The scalar values of `text`; each byte of a malformed sequence becomes U+FFFD.
std::vector<char32_t> decode(std::string_view text);

//! Appends the UTF-8 form of `c`, which must be a Unicode scalar value.
void append(std::string& out, char32_t c);

//! Number of scalars in well-formed UTF-8 text.
inline std::size_t length(std::string_view text) noexcept {
    std::size_t n = 0;
    for (char ch : text)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

//! Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

//! `text` without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace quenza::utf8
