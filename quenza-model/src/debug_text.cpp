#include "debug_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace quenza::detail {
namespace {

struct Range {
    char32_t first;
    char32_t last;
};

constexpr Range kEscapedRanges[] = {
#include "debug_escape_ranges.inc"
};

// Decodes one UTF-8 sequence at `p`; invalid input yields U+FFFD and consumes one byte.
char32_t decode_utf8(const unsigned char*& p, const unsigned char* end) noexcept {
    const unsigned char b0 = *p;
    if (b0 < 0x80) {
        ++p;
        return b0;
    }
    auto cont = [&](std::ptrdiff_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
    char32_t c = 0;
    int len = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
        c = ((b0 & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        c = ((b0 & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        len = (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) ? 3 : 0;
    } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        c = ((b0 & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        len = (c >= 0x10000 && c <= 0x10FFFF) ? 4 : 0;
    }
    if (len == 0) {
        ++p;
        return 0xFFFD;
    }
    p += len;
    return c;
}

void append_escaped_char(std::string& out, char32_t c, char quote) {
    switch (c) {
        case U'\0': out.append("\\0"); return;
        case U'\t': out.append("\\t"); return;
        case U'\r': out.append("\\r"); return;
        case U'\n': out.append("\\n"); return;
        case U'\\': out.append("\\\\"); return;
        default: break;
    }
    if (c == static_cast<char32_t>(quote)) {
        out.push_back('\\');
        out.push_back(quote);
    } else if (escapes_in_debug_form(c)) {
        fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
        append_utf8(out, c);
    }
}

}  // namespace

bool escapes_in_debug_form(char32_t c) noexcept {
    // Printable ASCII is by far the common case.
    if (c >= 0x20 && c < 0x7F) return false;
    if (c > 0x10FFFF) return true;
    auto it = std::upper_bound(std::begin(kEscapedRanges), std::end(kEscapedRanges), c,
                               [](char32_t v, const Range& r) { return v < r.first; });
    return it != std::begin(kEscapedRanges) && c <= std::prev(it)->last;
}

void append_utf8(std::string& out, char32_t c) {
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

void append_debug_string(std::string& out, std::string_view text) {
    out.push_back('"');
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    while (p < end) {
        // Copy runs that need no escape in one go.
        const unsigned char* run = p;
        while (p < end && *p >= 0x20 && *p < 0x7F && *p != '"' && *p != '\\') ++p;
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p < end) append_escaped_char(out, decode_utf8(p, end), '"');
    }
    out.push_back('"');
}

void append_debug_char(std::string& out, char32_t c) {
    out.push_back('\'');
    append_escaped_char(out, c, '\'');
    out.push_back('\'');
}

}  // namespace quenza::detail
