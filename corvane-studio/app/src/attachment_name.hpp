#pragma once
// The name a server gives an attachment: the filename of a
// Content-Disposition header's value whose type is "attachment" (without
// case). Its parameters are separated by ';' outside quoted strings; each is
// decoded as libsoup decodes it: `filename` as a token or a quoted string,
// `filename*` as RFC 5987's charset'language'percent-encoded text (UTF-8 or
// ISO-8859-1; one in another charset counts as absent). A filename* with a
// name comes first, then a filename with one (the first); an empty one
// counts as absent, whichever it is, so `filename*=UTF-8''` beside
// `filename="real.txt"` leaves "real.txt", and alone leaves no name at all.
// The bytes of the name are those the server sent: what a file system
// cannot hold is for download_name.hpp. Plain functions; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

//! The attachment's name that `disposition` (a header's value as the server
//! sent it: sent_header.hpp) gives, as above; none when it is no attachment
//! or names none.
std::optional<std::string> attachment_name(std::string_view disposition);

}  // namespace corvane::app
