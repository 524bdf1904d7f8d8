#pragma once
// Values drawn from a fixed list: uniformly, by row (sequential) or by weight.

#include <cstdint>
#include <optional>
#include <vector>

#include "quenza-fake/generator.hpp"

namespace quenza::fake {

enum class ListDistribution : std::uint8_t { Uniform, Weighted, Sequential };

//! The distribution a rule's listDistribution text selects: "sequential" and
//! "weighted" in any letter case (weighted only when weights are given), else uniform.
ListDistribution list_distribution_for(const std::optional<std::string>& text, bool has_weights);

class ListGenerator final : public ValueGenerator {
public:
    //! `weights` are kept for the weighted distribution only; their count is
    //! compared with the values when a value is asked for.
    ListGenerator(std::vector<json::Value> values, std::optional<std::vector<double>> weights,
                  ListDistribution distribution);
    Result<json::Value, GeneratorError> generate(const GenerationContext& ctx) const override;
    std::string_view name() const override { return "list"; }

private:
    std::vector<json::Value> values_;
    std::optional<std::vector<double>> weights_;
    double total_weight_ = 0.0;
    ListDistribution distribution_;
};

}  // namespace quenza::fake
