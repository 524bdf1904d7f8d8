/*
 * Turns entity names into sheet names and folds those names for comparison. Both public functions
 * decode a name one code point at a time and append the result as UTF-8. What counts as a letter,
 * and its lower case, comes from one shared C.UTF-8 locale object, with a range table adding the
 * numbers that the C library leaves out. The results can be empty or collide, which the workbook
 * checks before it writes.
 */
#include "sheet_name.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <iterator>

#include "quenza-model/utf8.hpp"

namespace quenza::sink {
namespace {

// The C library's Unicode character classes and case mappings (glibc's C.UTF-8 follows
// the Unicode tables). Null where that locale is missing; then only ASCII is classified.
locale_t unicode_ctype() {
    // Created on the first call, which the language makes thread-safe, and kept for the life of
    // the process. A null result is kept too, so callers must test it.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

// Other numbers (general category No: superscripts, fractions, circled digits), which
// the C library does not count as letters or digits. Unicode 14.
struct Range {
    char32_t first, last;
};
// The ranges must stay in ascending order and must not overlap, because is_other_number searches
// them by halves.
constexpr Range kOtherNumbers[] = {
    {0x00B2, 0x00B3},   {0x00B9, 0x00B9},   {0x00BC, 0x00BE},   {0x09F4, 0x09F9},   {0x0B72, 0x0B77},
    {0x0BF0, 0x0BF2},   {0x0C78, 0x0C7E},   {0x0D58, 0x0D5E},   {0x0D70, 0x0D78},   {0x0F2A, 0x0F33},
    {0x1369, 0x137C},   {0x17F0, 0x17F9},   {0x19DA, 0x19DA},   {0x2070, 0x2070},   {0x2074, 0x2079},
    {0x2080, 0x2089},   {0x2150, 0x215F},   {0x2189, 0x2189},   {0x2460, 0x249B},   {0x24EA, 0x24FF},
    {0x2776, 0x2793},   {0x2CFD, 0x2CFD},   {0x3192, 0x3195},   {0x3220, 0x3229},   {0x3248, 0x324F},
    {0x3251, 0x325F},   {0x3280, 0x3289},   {0x32B1, 0x32BF},   {0xA830, 0xA835},   {0x10107, 0x10133},
    {0x10175, 0x10178}, {0x1018A, 0x1018B}, {0x102E1, 0x102FB}, {0x10320, 0x10323}, {0x10858, 0x1085F},
    {0x10879, 0x1087F}, {0x108A7, 0x108AF}, {0x108FB, 0x108FF}, {0x10916, 0x1091B}, {0x109BC, 0x109BD},
    {0x109C0, 0x109CF}, {0x109D2, 0x109FF}, {0x10A40, 0x10A48}, {0x10A7D, 0x10A7E}, {0x10A9D, 0x10A9F},
    {0x10AEB, 0x10AEF}, {0x10B58, 0x10B5F}, {0x10B78, 0x10B7F}, {0x10BA9, 0x10BAF}, {0x10CFA, 0x10CFF},
    {0x10E60, 0x10E7E}, {0x10F1D, 0x10F26}, {0x10F51, 0x10F54}, {0x10FC5, 0x10FCB}, {0x11052, 0x11065},
    {0x111E1, 0x111F4}, {0x1173A, 0x1173B}, {0x118EA, 0x118F2}, {0x11C5A, 0x11C6C}, {0x11FC0, 0x11FD4},
    {0x16B5B, 0x16B61}, {0x16E80, 0x16E96}, {0x1D2E0, 0x1D2F3}, {0x1D360, 0x1D378}, {0x1E8C7, 0x1E8CF},
    {0x1EC71, 0x1ECAB}, {0x1ECAD, 0x1ECAF}, {0x1ECB1, 0x1ECB4}, {0x1ED01, 0x1ED2D}, {0x1ED2F, 0x1ED3D},
    {0x1F100, 0x1F10C},
};

bool is_other_number(char32_t c) {
    // Finds the first range that starts after c, so that the one before it is the sole candidate.
    // For U+00BD that is 00BC to 00BE, a hit; for U+00BA it is 00B9 alone, which ends too early.
    auto it = std::upper_bound(std::begin(kOtherNumbers), std::end(kOtherNumbers), c,
                               [](char32_t v, const Range& r) { return v < r.first; });
    return it != std::begin(kOtherNumbers) && c <= std::prev(it)->last;
}

bool is_letter_or_number(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Dropped before either table is asked.
    if (c == utf8::kReplacement) return false;
    if (locale_t loc = unicode_ctype()) {
        // glibc's alpha class is Unicode Alphabetic plus the decimal digits of every script.
        if (iswalpha_l(static_cast<wint_t>(c), loc)) return true;
    }
    return is_other_number(c);
}

}  // namespace

std::string sanitize_sheet_name(std::string_view entity_name) {
    std::string out;
    std::size_t kept = 0;
    std::size_t i = 0;
    // The limit counts characters kept, not bytes or characters read, so dropped ones use up no
    // room. "a/b 1" gives "ab 1", and "a-b" and "ab" both give "ab".
    while (i < entity_name.size() && kept < 31) {
        const char32_t c = utf8::next(entity_name, i);
        if (c == U' ' || c == U'_' || is_letter_or_number(c)) {
            utf8::append(out, c);
            ++kept;
        }
    }
    return out;
}

std::string lowercase_sheet_name(std::string_view name) {
    std::string out;
    // Just a first guess, as a lower-case form may take a different number of bytes.
    out.reserve(name.size());
    const locale_t loc = unicode_ctype();
    std::size_t i = 0;
    while (i < name.size()) {
        char32_t c = utf8::next(name, i);
        if (c < 0x80) {
            // ASCII is folded by hand, so it works without the locale; other characters then stay
            // as they are.
            if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        } else if (loc) {
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
        }
        utf8::append(out, c);
    }
    return out;
}

}  // namespace quenza::sink
