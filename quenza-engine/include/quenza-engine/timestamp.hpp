#pragma once
// Timestamps of run records: RFC 3339 in UTC with a "+00:00" offset.

#include <chrono>
#include <string>

namespace quenza::engine {

//! "2024-05-01T12:30:45.123+00:00": no fraction when the nanoseconds are 0,
//! else 3, 6 or 9 digits, the fewest that hold the value exactly.
std::string format_rfc3339(std::chrono::system_clock::time_point t);

//! The system clock's current time in that form.
std::string now_rfc3339();

}  // namespace quenza::engine
