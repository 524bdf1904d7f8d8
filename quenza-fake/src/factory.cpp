// Placeholder factory: only the constant, null and sequence kinds exist so far.
#include <atomic>

#include "quenza-fake/generator.hpp"

namespace quenza::fake {
namespace {

class ConstantGenerator final : public ValueGenerator {
public:
    explicit ConstantGenerator(json::Value v) : value_(std::move(v)) {}
    Result<json::Value, GeneratorError> generate(const GenerationContext&) const override { return value_; }
    std::string_view name() const override { return "constant"; }

private:
    json::Value value_;
};

class SequenceGenerator final : public ValueGenerator {
public:
    SequenceGenerator(std::int64_t start, std::int64_t step) : counter_(start), step_(step) {}
    Result<json::Value, GeneratorError> generate(const GenerationContext&) const override {
        return json::Value::i64(counter_.fetch_add(step_, std::memory_order_relaxed));
    }
    std::string_view name() const override { return "sequence"; }

private:
    mutable std::atomic<std::int64_t> counter_;
    std::int64_t step_;
};

}  // namespace

GenerationContext new_generation_context(std::string entity_name) {
    return GenerationContext{std::move(entity_name), {}, std::make_shared<ContextMaps>(), 0};
}

Result<std::vector<json::Value>, GeneratorError> ValueGenerator::generate_batch(std::size_t count,
                                                                               const GenerationContext& ctx) const {
    std::vector<json::Value> out;
    out.reserve(count);
    GenerationContext c = ctx;
    for (std::size_t i = 0; i < count; ++i) {
        c.row_index = ctx.row_index + i;
        auto v = generate(c);
        if (!v) return make_err(std::move(v).error());
        out.push_back(std::move(v).value());
    }
    return out;
}

Result<SharedValueGenerator, GeneratorError> create_generator(const GeneratorConfig& config) {
    const auto& p = config.params;
    switch (config.generator_type) {
        case GeneratorType::Sequence:
            return SharedValueGenerator(
                std::make_shared<SequenceGenerator>(p.sequence_start.value_or(1), p.sequence_step.value_or(1)));
        case GeneratorType::Constant:
            return SharedValueGenerator(std::make_shared<ConstantGenerator>(config.constant_value.value_or(json::Value())));
        case GeneratorType::Null:
            return SharedValueGenerator(std::make_shared<ConstantGenerator>(json::Value()));
        default:
            return make_err(GeneratorError::missing_config("generator not built yet"));
    }
}

Result<SharedValueGenerator, GeneratorError> generator_for_rule(const GenerationRule& rule) {
    GeneratorConfig config{rule.config, std::nullopt, rule.type};
    return create_generator(config);
}

}  // namespace quenza::fake
