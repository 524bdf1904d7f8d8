#pragma once
// JSON text of a value, compact and pretty.
//
// Compact: no whitespace; members in stored order; strings escape the double
// quote, the backslash and control characters (\b \t \n \f \r, else \u00xx);
// everything else goes out as UTF-8. Floats take the shortest form that reads
// back to the same value and always show a fraction or an exponent (1.0, 1e20,
// -0.0); non-finite floats are written as null.
// Pretty: the same, indented by two spaces per level, ": " after keys.

#include <cstdint>
#include <string>
#include <string_view>

#include "quenza-model/json/value.hpp"

namespace quenza::json {

void write_compact(std::string& out, const Value& value);
//! Pretty text; nested lines are indented from `level` (the first line is not).
void write_pretty(std::string& out, const Value& value, int level = 0);

std::string to_compact(const Value& value);
std::string to_pretty(const Value& value);

//! Appends `s` as a JSON string, quotes included.
void append_string(std::string& out, std::string_view s);
void append_u64(std::string& out, std::uint64_t n);
void append_i64(std::string& out, std::int64_t n);
//! Shortest round-trip form with a fraction or exponent; "null" when not finite.
void append_f64(std::string& out, double d);
//! As append_f64 for a 32-bit float.
void append_f32(std::string& out, float f);

//! Writes the shortest form of a finite double into `buf` (at least 32 bytes)
//! and returns its length.
std::size_t format_f64(double d, char* buf);
std::size_t format_f32(float f, char* buf);

}  // namespace quenza::json
