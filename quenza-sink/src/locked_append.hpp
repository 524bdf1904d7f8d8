#pragma once
// Appending one block of bytes to a file that other writers append to at the same
// time: other threads of this process, other sinks of this process, other processes.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "quenza-sink/sink.hpp"

namespace quenza::sink {

//! Appends `body` to the file at `path`, creating the file when it is missing; when the
//! file is empty at that moment `header_if_empty` goes first. All writers of one file are
//! serialised (a process-wide lock per file plus an exclusive flock), so blocks never
//! interleave and only the writer that finds the file empty writes the header. A write
//! that fails part way is undone by truncating the file back to its size before the call.
//! Returns the file's size right after this append.
//! Errors: FileError "Failed to open file: {}"; WriteFailed with the system's error text.
Result<std::uint64_t, SinkError> append_locked(const std::filesystem::path& path, std::string_view header_if_empty,
                                               std::string_view body);

}  // namespace quenza::sink
