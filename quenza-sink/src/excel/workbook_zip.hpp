#pragma once
// How the parts of a workbook are deflated; see workbook_zip.cpp.

#include <cstdint>

namespace quenza::sink {

//! True once the workbook writer's zip calls go through our wrapper, which asks
//! for the fastest deflate level instead of the default one.
bool workbook_zip_uses_fast_level() noexcept;

//! How many workbook parts so far were too big for one chunk and were deflated on
//! the worker threads.
std::uint64_t workbook_parts_deflated_in_parallel() noexcept;

}  // namespace quenza::sink
