#pragma once
// The names downloads are saved under. A name keeps every part that the
// file system allows, less what would make it unsafe: its characters, in any
// number and place (leading dots and spaces, trailing spaces and dots,
// '\', '?', ':', '"', '*', '<', '>', '|', '~', '%' included), but for:
// - '/', which no file name can hold, written as '_';
// - a control character (U+0000 to U+001F, U+007F to U+009F: NUL cannot be
//   in a name; the others make a name print as something else, and
//   terminals act on them), written as '_';
// - a character that turns the order a name is shown in (U+202A to U+202E,
//   U+2066 to U+2069: a name would show another extension than it has),
//   written as '_';
// - a byte that is no part of a UTF-8 character (WebKit takes a file's path
//   as UTF-8), written as '_';
// - no name, "." or "..", which name no file, become "download";
// - a name longer than kMaxDownloadName bytes, which WebKit could not write
//   while it runs, is cut (plain_file_name).
// A copy beside a file of the same name is numbered (numbered_name).
// Plain functions; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

//! Longest file name the file systems take, in bytes.
inline constexpr std::size_t kMaxFileName = 255;

//! WebKit writes a download under its name with this added until it is complete.
inline constexpr std::string_view kPartialSuffix = ".wkdownload";

//! Longest name plain_file_name gives, so that the partial file's name fits too.
inline constexpr std::size_t kMaxDownloadName = kMaxFileName - kPartialSuffix.size();

//! The highest number numbered_name is asked for.
inline constexpr unsigned kMaxCopyNumber = 9999;

//! Longest name numbered_name gives for a name of plain_file_name: the
//! longest plain name with " (9999)" added, nothing of it cut.
inline constexpr std::size_t kMaxNumberedName = kMaxDownloadName + std::string_view(" (9999)").size();

//! What WebKit hands over as the name of an app's download link, when the
//! shell's script wrote it on the link (download_link_script.hpp): this
//! mark, then the name's UTF-8 bytes, each but A-Z, a-z, 0-9, '-' and '_'
//! written as %XX, which WebKit passes on unchanged; then, as for any name
//! without a dot, the extension WebKit adds for the content's type, if any.
inline constexpr std::string_view kLinkNameMark = "corvane-link-name_";

//! The name the shell's script wrote as above, decoded, without what WebKit
//! added (from the first '.' on, which the script writes as %2E); none for
//! any other name.
std::optional<std::string> link_name(std::string_view suggested);

//! WebKit adds to a name without a dot the extension of its content's type
//! ("notes" of a text/csv blob is suggested as "notes.csv"), and so does the
//! shell: `given` (a name read past WebKit, a link's or an attachment's)
//! with the part of `suggested` from its last dot on, when `given` has no
//! dot and `suggested` has one; else `given` as it is.
std::string with_added_extension(std::string given, std::string_view suggested);

//! The name an http or https address gives what it serves: the last segment
//! of its path, percent-decoded ("report.pdf" of ".../files/report.pdf?v=2");
//! "" when that is empty ("https://example.com/files/") or for any other
//! address.
std::string address_name(std::string_view url);

//! The name a page or server suggests, reduced to a plain file name as above.
//! A name longer than kMaxDownloadName bytes is cut on a character boundary:
//! its stem (what comes before its extension, extension_of) loses its end
//! until the name fits, the extension kept whole; when not one character of
//! the stem would be left, the name loses its end instead, extension and all
//! ("x." and 400 'e' is cut to "x." and 242 'e').
std::string plain_file_name(std::string_view suggested);

//! The part of a plain name from its extension's dot on: from the last dot
//! that has something other than dots before it and something after it
//! ("archive.tar.gz" -> ".gz"; ".env", "notes." and "..." have none).
std::string_view extension_of(std::string_view name);

//! The n-th name to try for a plain file name: the name itself for 0, else
//! " (n)" put before its extension, "report (1).csv" for "report.csv",
//! "notes (2)" for "notes", ".env (3)" for ".env"; nothing of a plain name
//! is cut, n up to kMaxCopyNumber (kMaxNumberedName).
std::string numbered_name(std::string_view name, unsigned n);

}  // namespace corvane::app
