#pragma once
// Bigger stdio buffers for the workbook writer's files; see workbook_stdio.cpp.

#include <cstdint>

namespace quenza::sink {

//! How many files the workbook writer has opened so far with our bigger buffer.
std::uint64_t workbook_files_buffered() noexcept;

//! A write that failed before the file was checked, whose errno stdio did not keep.
constexpr int kUnknownFileError = -1;

//! The first write error met on the calling thread by a file of the workbook writer
//! since the last call: an errno value, kUnknownFileError, or 0 for none. Clears it.
int take_workbook_file_error() noexcept;

}  // namespace quenza::sink
