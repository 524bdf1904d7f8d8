#pragma once
// Float-to-integer conversions that are defined for every input: values beyond
// the signed 64-bit range saturate at its ends and NaN becomes 0.

#include <cmath>
#include <cstdint>
#include <limits>

namespace quenza::fake {

inline std::int64_t saturating_i64(double x) noexcept {
    if (std::isnan(x)) return 0;
    // 2^63 is the first double above the largest signed 64-bit value.
    if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (x < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

//! Whether `x` has no fractional part (false for infinities and NaN).
inline bool is_integral(double x) noexcept { return x - std::trunc(x) == 0.0; }

//! round(x * factor) / factor, halves away from zero.
inline double round_to(double x, double factor) noexcept { return std::round(x * factor) / factor; }

}  // namespace quenza::fake
