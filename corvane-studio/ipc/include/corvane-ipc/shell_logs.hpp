#pragma once
// The last lines of the shell log, read while the logger may append to it or
// rotate it. Blocks the calling thread for the file reads.

#include <cstdint>
#include <filesystem>
#include <string>

#include "quenza-model/result.hpp"

namespace corvane::ipc {

//! Files below this size are read whole, line by line; larger ones from the end.
inline constexpr std::uint64_t kWholeLogLimit = 1024 * 1024;
inline constexpr std::size_t kLogBlockSize = 8192;

//! The last `lines` lines of the file at `path`, joined by "\n" without a
//! final one; "" when the file is missing, empty or `lines` is 0.
//!
//! Lines end at "\n", one "\r" before it is dropped. Below kWholeLogLimit a
//! line that is not valid UTF-8 is skipped; from kWholeLogLimit on the tail is
//! read in blocks of kLogBlockSize and invalid sequences become U+FFFD.
//! An I/O failure is the error text ("Permission denied (os error 13)",
//! "failed to fill whole buffer" when the file ends early).
quenza::Result<std::string, std::string> read_log_tail(const std::filesystem::path& path, std::uint64_t lines);

//! The block reading from the end of an open file whose length was measured
//! as `length` (at least kWholeLogLimit on the usual path). A file that has
//! since become shorter fails with "failed to fill whole buffer".
quenza::Result<std::string, std::string> read_log_tail_blocks(int fd, std::uint64_t length, std::uint64_t lines);

}  // namespace corvane::ipc
