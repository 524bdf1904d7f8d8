/*
 * Draws a number between two bounds, on a grid when a step is given. The constructor settles once
 * whether results are whole or decimal, and generate checks the bounds on each call before
 * drawing.
 */
#include "generators/range.hpp"

#include <cmath>

#include <fmt/format.h>

#include "numeric.hpp"
#include "random.hpp"

namespace quenza::fake {

RangeGenerator::RangeGenerator(double min, double max, std::optional<double> step)
    : step_(step), min_(min), max_(max), decimal_(!is_integral(min) || !is_integral(max)) {
    // One fractional bound is enough for decimal results: 1 to 2.5 is not clamped.
    if (!decimal_) {
        min_ = static_cast<double>(saturating_i64(min_));
        max_ = static_cast<double>(saturating_i64(max_));
    }
}

Result<json::Value, GeneratorError> RangeGenerator::generate(const GenerationContext&) const {
    Rng& rng = thread_rng();
    double raw;
    if (step_) {
        const double step = *step_;
        // From 0 to 10 by 3, n is 3 and the results are 0, 3, 6 and 9. A negative step works when
        // max is below min.
        const std::int64_t n = saturating_i64(std::floor((max_ - min_) / step));
        if (n < 0)
            return make_err(GeneratorError::missing_config(
                fmt::format("range_step {} does not lead from range_min {} to range_max {}", step, min_, max_)));
        const std::int64_t k = rng.between(0, n);
        // k = 0 is the minimum itself, also for a step that is not finite.
        raw = k == 0 ? min_ : min_ + step * static_cast<double>(k);
    } else {
        const double span = max_ - min_;
        // Tested before the sign, because a NaN span would pass the comparison below.
        if (!std::isfinite(span))
            return make_err(GeneratorError::missing_config(
                fmt::format("range from range_min {} to range_max {} has no finite span", min_, max_)));
        if (span < 0)
            return make_err(
                GeneratorError::missing_config(fmt::format("range_min {} is above range_max {}", min_, max_)));
        raw = rng.uniform_closed(min_, max_);
    }
    if (decimal_) {
        const double rounded = round_to(raw, 100.0);
        // An overflow to infinity has no JSON form.
        return std::isfinite(rounded) ? json::Value::f64(rounded) : json::Value();
    }
    return json::Value::i64(saturating_i64(std::round(raw)));
}

}  // namespace quenza::fake
