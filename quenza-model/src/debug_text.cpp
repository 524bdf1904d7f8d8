/*
 * Writes strings and single characters in quoted, escaped form. Both public append functions send
 * characters through append_escaped_char, which tries the short escapes, then the active quote,
 * then the range table. Plain ASCII in strings skips that path and is copied in runs.
 */
#include "debug_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "quenza-model/utf8.hpp"

namespace quenza::detail {
namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Must stay sorted and free of overlaps, because the lookup below is a binary search on first.
constexpr Range kEscapedRanges[] = {
#include "debug_escape_ranges.inc"
};

void append_escaped_char(std::string& out, char32_t c, char quote) {
    switch (c) {
        case U'\0': out.append("\\0"); return;
        case U'\t': out.append("\\t"); return;
        case U'\r': out.append("\\r"); return;
        case U'\n': out.append("\\n"); return;
        case U'\\': out.append("\\\\"); return;
        default: break;
    }
    // Only the surrounding quote is escaped, so an apostrophe inside a string stays bare.
    if (c == static_cast<char32_t>(quote)) {
        out.push_back('\\');
        out.push_back(quote);
    } else if (escapes_in_debug_form(c)) {
        fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
        utf8::append(out, c);
    }
}

}  // namespace

bool escapes_in_debug_form(char32_t c) noexcept {
    // Printable ASCII is by far the common case.
    if (c >= 0x20 && c < 0x7F) return false;
    if (c > 0x10FFFF) return true;
    // Finds the first range starting after c; only the one before it can hold c. With ranges 10-20
    // and 30-40, 25 lands on the second, and 25 > 20 rules out the first.
    auto it = std::upper_bound(std::begin(kEscapedRanges), std::end(kEscapedRanges), c,
                               [](char32_t v, const Range& r) { return v < r.first; });
    return it != std::begin(kEscapedRanges) && c <= std::prev(it)->last;
}

void append_debug_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy runs that need no escape in one go.
        const std::size_t run = i;
        while (i < text.size()) {
            const auto b = static_cast<unsigned char>(text[i]);
            if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') break;
            ++i;
        }
        out.append(text.substr(run, i - run));
        // next() moves i by at least one byte even on malformed input, so the loop always ends.
        if (i < text.size()) append_escaped_char(out, utf8::next(text, i), '"');
    }
    out.push_back('"');
}

void append_debug_char(std::string& out, char32_t c) {
    out.push_back('\'');
    append_escaped_char(out, c, '\'');
    out.push_back('\'');
}

}  // namespace quenza::detail
