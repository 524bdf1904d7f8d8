#pragma once
// Bigger stdio buffers for the workbook writer's files; see workbook_stdio.cpp.

#include <cstdint>

namespace quenza::sink {

//! How many files the workbook writer has opened so far with our bigger buffer.
std::uint64_t workbook_files_buffered() noexcept;

}  // namespace quenza::sink
