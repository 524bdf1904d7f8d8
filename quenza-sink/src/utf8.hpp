#pragma once
// The few UTF-8 operations the sinks need: encoding one scalar, decoding one, counting.

#include <cstddef>
#include <string>
#include <string_view>

namespace quenza::sink::utf8 {

inline void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

inline constexpr char32_t kReplacement = 0xFFFD;

//! Decodes the scalar at text[i] and advances i; a malformed sequence yields
//! kReplacement for its first byte.
inline char32_t next(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    for (std::size_t k = 1; k < len; ++k)
        if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) len = 0;
    if (len == 0) {
        ++i;
        return kReplacement;
    }
    char32_t v = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) v = (v << 6) | (byte(i + k) & 0x3F);
    i += len;
    return v;
}

//! Number of scalars in valid UTF-8 text.
inline std::size_t length(std::string_view text) noexcept {
    std::size_t n = 0;
    for (char ch : text)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace quenza::sink::utf8
