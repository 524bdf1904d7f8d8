#pragma once
// The deflate level of the parts of a workbook; see zip_level.cpp.

namespace quenza::sink {

//! True once the workbook writer's zip calls go through our wrapper, which asks
//! for the fastest deflate level instead of the default one.
bool workbook_zip_uses_fast_level() noexcept;

}  // namespace quenza::sink
