#pragma once
// Cell text as worksheet XML. Characters XML 1.0 cannot hold (the control characters
// other than tab, line feed and carriage return, U+FFFE and U+FFFF) are written as the
// _xHHHH_ escape spreadsheet readers decode; a literal "_xHHHH_" gets its underscore
// escaped the same way, so it reads back as itself.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace quenza::sink {

//! True when `text` goes into the XML unchanged: none of < > & or control
//! characters, no byte above ASCII, no "_x", and no white space at either end.
bool xml_text_is_plain(std::string_view text) noexcept;

//! True when leading or trailing white space must be kept with xml:space="preserve".
inline bool xml_text_needs_preserve(std::string_view text) noexcept {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return !text.empty() && (space(text.front()) || space(text.back()));
}

//! Copies `s` to `out`, which has room for it; returns the end.
inline char* put(char* out, std::string_view s) noexcept {
    std::memcpy(out, s.data(), s.size());
    return out + s.size();
}

//! At most how many bytes append_xml_text writes for a text of `size` bytes.
constexpr std::size_t xml_text_bound(std::size_t size) noexcept { return 7 * size; }

//! Writes the escaped form of `text` at `out`, which has room for
//! xml_text_bound(text.size()) bytes; returns the end. A malformed UTF-8 sequence
//! becomes U+FFFD, byte by byte.
char* append_xml_text(char* out, std::string_view text) noexcept;

}  // namespace quenza::sink
