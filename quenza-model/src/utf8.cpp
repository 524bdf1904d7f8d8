/*
 * Decodes, encodes, validates and trims UTF-8 text. Strict decoding of one scalar is the base for
 * trimming from both ends, while validation repeats the same rules in a separate loop built for
 * speed, so a change to the rules must be made in both places.
 */
#include "quenza-model/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace quenza::utf8 {
namespace {

// Byte length of the white space that ends `s`, walking back one scalar at a time.
std::size_t trailing_white_bytes(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        char32_t c;
        // The decoded length must cover exactly the bytes walked over. For 61 C2 A0 the walk stops
        // at C2, two bytes decode to U+00A0, and the next round stops at the letter, so 2 is
        // returned.
        if (decode_one(s, start, c) != end - start || !is_white_space(c)) break;
        end = start;
    }
    return s.size() - end;
}

}  // namespace

// Returns the sequence length, or 0 with out untouched when the bytes are malformed or cut short.
// pos must be below s.size(), since the first byte is read unchecked.
std::size_t decode_one(std::string_view s, std::size_t pos, char32_t& out) noexcept {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len;
    char32_t c;
    // Smallest scalar that needs this length. C0 80 would decode to 0, below 0x80, and is refused
    // as overlong.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() - pos < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    out = c;
    return len;
}

std::vector<char32_t> decode(std::string_view text) {
    std::vector<char32_t> out;
    // A scalar takes at least one byte, so the byte count is an upper bound for valid text.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) out.push_back(next(text, pos));
    return out;
}

// Does not check c, so callers must pass a Unicode scalar value. U+20AC becomes E2 82 AC.
void append(std::string& out, char32_t c) {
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

// Matches the Unicode White_Space property; the default branch covers U+2000 to U+200A, so the
// zero width space U+200B is not white.
bool is_white_space(char32_t c) noexcept {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c;
        const std::size_t len = decode_one(text, begin, c);
        // A malformed byte ends the trimming and stays in the result.
        if (len == 0 || !is_white_space(c)) break;
        begin += len;
    }
    text.remove_prefix(begin);
    // Measured after the prefix is gone, so all-white text is already empty here and is not cut
    // twice.
    text.remove_suffix(trailing_white_bytes(text));
    return text;
}

// The same strict rules as decode_one (no overlong forms, no surrogates, nothing
// above U+10FFFF), but plain ASCII is skipped eight bytes at a time.
bool is_valid(std::string_view s) noexcept {
    auto p = reinterpret_cast<const unsigned char*>(s.data());
    const auto end = p + s.size();
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    while (p < end) {
        if (end - p >= 8) {
            std::uint64_t w;
            // memcpy allows a load from any alignment. The mask tests the top bit of all eight
            // bytes, so byte order does not matter.
            std::memcpy(&w, p, 8);
            if ((w & 0x8080808080808080ull) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        const std::ptrdiff_t left = end - p;
        if (b >= 0xC2 && b <= 0xDF) {
            if (left < 2 || !cont(p[1])) return false;
            p += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (left < 3 || !cont(p[1]) || !cont(p[2])) return false;
            if (b == 0xE0 && p[1] < 0xA0) return false;  // overlong
            if (b == 0xED && p[1] > 0x9F) return false;  // surrogate
            p += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            if (left < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return false;
            if (b == 0xF0 && p[1] < 0x90) return false;  // overlong
            if (b == 0xF4 && p[1] > 0x8F) return false;  // above U+10FFFF
            p += 4;
        } else {
            // Reached by stray continuation bytes, by C0 and C1, which could only start overlong
            // forms, and by F5 and above, which exceed U+10FFFF.
            return false;
        }
    }
    return true;
}

}  // namespace quenza::utf8
