/*
 * Picks one value of a fixed list per call. list_distribution_for chooses the mode, the
 * constructor sums the weights once for the weighted mode, and generate draws by that mode.
 * Sequential depends on the row index alone, while the other two use the thread's random
 * generator.
 */
#include "generators/list.hpp"

#include "quenza-model/ascii.hpp"
#include "random.hpp"

namespace quenza::fake {

ListDistribution list_distribution_for(const std::optional<std::string>& text, bool has_weights) {
    if (!text) return ListDistribution::Uniform;
    if (ascii::iequals(*text, "sequential")) return ListDistribution::Sequential;
    if (ascii::iequals(*text, "weighted") && has_weights) return ListDistribution::Weighted;
    return ListDistribution::Uniform;
}

ListGenerator::ListGenerator(std::vector<json::Value> values, std::optional<std::vector<double>> weights,
                             ListDistribution distribution)
    : values_(std::move(values)), distribution_(distribution) {
    if (distribution_ == ListDistribution::Weighted && weights) {
        for (double w : *weights) total_weight_ += w;  // summed in list order
        weights_ = std::move(weights);
    }
}

Result<json::Value, GeneratorError> ListGenerator::generate(const GenerationContext& ctx) const {
    // Must come first: the modulo below would otherwise divide by zero.
    if (values_.empty()) return make_err(GeneratorError::missing_config("List generator has no values"));
    switch (distribution_) {
        case ListDistribution::Uniform: return values_[thread_rng().below(values_.size())];
        case ListDistribution::Sequential: return values_[ctx.row_index % values_.size()];
        case ListDistribution::Weighted: break;
    }
    const std::vector<double>& weights = *weights_;
    if (weights.size() != values_.size())
        return make_err(GeneratorError::missing_config("Weights must match values count"));
    double t = thread_rng().unit() * total_weight_;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        // With weights 1 and 3 and a unit draw of 0.5, t runs 2, 1, -2 and the second value is
        // chosen.
        t -= weights[i];
        if (t <= 0.0) return values_[i];
    }
    // Reached when rounding leaves t slightly above zero.
    return values_.back();
}

}  // namespace quenza::fake
