#pragma once
// The debug text form of strings and characters used in log lines and in the
// reader's error messages: quoted, with a backslash before the quote and the
// backslash, \0 \t \r \n, and \u{hex} for every character that does not print
// or that would attach to the character before it (combining marks).

#include <string>
#include <string_view>

namespace quenza::detail {

//! Whether a code point is written as \u{hex} in the debug form.
bool escapes_in_debug_form(char32_t c) noexcept;

//! Appends `text` (UTF-8) between double quotes. Invalid UTF-8 bytes show as U+FFFD.
void append_debug_string(std::string& out, std::string_view text);
//! Appends one character between single quotes.
void append_debug_char(std::string& out, char32_t c);

}  // namespace quenza::detail
