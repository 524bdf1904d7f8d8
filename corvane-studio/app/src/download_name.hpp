#pragma once
// The names downloads are saved under. Plain functions; any thread.

#include <string>
#include <string_view>

namespace corvane::app {

//! Longest file name the file systems take, in bytes.
inline constexpr std::size_t kMaxFileName = 255;

//! WebKit writes a download under its name with this added until it is complete.
inline constexpr std::string_view kPartialSuffix = ".wkdownload";

//! Longest name plain_file_name gives, so that the partial file's name fits too.
inline constexpr std::size_t kMaxDownloadName = kMaxFileName - kPartialSuffix.size();

//! The name a page or server suggests, reduced to a plain file name: its last
//! path component (after '/' or '\'), each control character replaced by
//! '_', without leading dots and blanks or trailing blanks, cut to
//! kMaxDownloadName bytes on a character boundary with its extension kept;
//! "download" when nothing is left.
std::string plain_file_name(std::string_view suggested);

//! The n-th name to try for a plain file name: the name itself for 0, else
//! "report (n).csv" for "report.csv" and "notes (n)" for "notes", its stem
//! shortened so that it stays within kMaxFileName bytes.
std::string numbered_name(std::string_view name, unsigned n);

}  // namespace corvane::app
