#pragma once
// A response header's value as its server sent it, from the value WebKit
// hands the shell (webkit_uri_response_get_http_headers). On its way the
// value is read twice:
// - libsoup, which receives the response, keeps the value's UTF-8 as it is
//   and writes each byte that is no part of a UTF-8 character as U+FFFD;
// - WebKit takes libsoup's value as Latin-1, one character per byte, and
//   writes those characters as UTF-8 for the shell: each byte from 0x80 on
//   arrives as two ("é", C3 A9, as "Ã©", C3 83 C2 A9).
// So a name a server sends in raw UTF-8 would read as another, and a byte
// that is not UTF-8 as three characters ("ï¿½"). Plain functions; any thread.

#include <string>
#include <string_view>

namespace corvane::app {

//! The byte a U+FFFD of libsoup's value is given back as: like the byte the
//! server sent there, it is no part of a UTF-8 character (which one it was,
//! libsoup has not kept).
inline constexpr char kNotUtf8Byte = '\xFF';

//! The value as the server sent it, as far as it is known: `handed` read
//! back as the Latin-1 characters WebKit wrote, when it is such a writing of
//! a UTF-8 value (as libsoup's always is; any other value is taken as it
//! is), and then each U+FFFD of it as kNotUtf8Byte. A U+FFFD the server sent
//! as such cannot be told from libsoup's and reads as kNotUtf8Byte too.
std::string sent_header_value(std::string_view handed);

}  // namespace corvane::app
