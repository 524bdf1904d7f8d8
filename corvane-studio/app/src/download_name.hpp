#pragma once
// The names downloads are saved under. Plain functions; any thread.

#include <string>
#include <string_view>

namespace corvane::app {

//! Longest file name the file systems take, in bytes.
inline constexpr std::size_t kMaxFileName = 255;

//! The name a page or server suggests, reduced to a plain file name: its last
//! path component (after '/' or '\'), without control characters, without
//! leading dots and blanks or trailing blanks, cut to kMaxFileName bytes on a
//! character boundary with its extension kept; "download" when nothing is left.
std::string plain_file_name(std::string_view suggested);

//! The n-th name to try for a plain file name: the name itself for 0, else
//! "report (n).csv" for "report.csv" and "notes (n)" for "notes", its stem
//! shortened so that it stays within kMaxFileName bytes.
std::string numbered_name(std::string_view name, unsigned n);

}  // namespace corvane::app
