#pragma once
// Numbers between two bounds: integers when both bounds are whole, otherwise
// floats rounded to two decimals; optionally only on a grid of steps from the minimum.

#include <optional>

#include "quenza-fake/generator.hpp"

namespace quenza::fake {

class RangeGenerator final : public ValueGenerator {
public:
    //! Sets the decimal flag from the bounds and, for whole bounds, clamps them
    //! to the signed 64-bit range.
    RangeGenerator(double min, double max, std::optional<double> step);

    //! Fails with MissingConfig when no value lies between the bounds: min above
    //! max, a span that is not finite, or a step leading away from max.
    Result<json::Value, GeneratorError> generate(const GenerationContext& ctx) const override;
    std::string_view name() const override { return "range"; }

    bool decimal() const { return decimal_; }
    double min() const { return min_; }
    double max() const { return max_; }

private:
    std::optional<double> step_;
    double min_;
    double max_;
    bool decimal_;
};

}  // namespace quenza::fake
