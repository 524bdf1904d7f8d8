// The generator factory: a column's rule becomes one shared value generator.
#include <cstdio>

#include <fmt/format.h>

#include "faker/faker_values.hpp"
#include "faker/method_parser.hpp"
#include "generators/constant.hpp"
#include "generators/list.hpp"
#include "generators/range.hpp"
#include "generators/sequence.hpp"
#include "generators/uuid.hpp"
#include "quenza-fake/generator.hpp"

namespace quenza::fake {
namespace {

// Resolves the method name first and prepares the method second, so a bad regex pattern fails
// here, when the rule is built. Reversed numeric or year bounds do not: FakerGenerator::create
// stores them, and they fail at each generate call.
Result<SharedValueGenerator, GeneratorError> create_faker(const GenerationRuleConfig& p) {
    if (!p.faker_method) return make_err(GeneratorError::missing_config("faker_method is required for faker type"));
    auto resolved = resolve_faker_method(*p.faker_method);
    if (!resolved) return make_err(std::move(resolved).error());
    // An unknown name is not an error; the warning goes to standard error as one line.
    if (resolved->warning) fmt::print(stderr, "{}\n", *resolved->warning);
    auto gen = FakerGenerator::create(std::move(resolved->method));
    if (!gen) return make_err(std::move(gen).error());
    return SharedValueGenerator(std::move(gen).value());
}

// Only an absent list is refused here. Each entry becomes a JSON string, so an entry written as 42
// is handed out as text and not as a number.
Result<SharedValueGenerator, GeneratorError> create_list(const GenerationRuleConfig& p) {
    if (!p.list_values) return make_err(GeneratorError::missing_config("list_values is required for list type"));
    std::vector<json::Value> values;
    values.reserve(p.list_values->size());
    for (const std::string& v : *p.list_values) values.push_back(json::Value::string(v));
    // The choice takes both the configured distribution and whether weights are present.
    const ListDistribution distribution = list_distribution_for(p.list_distribution, p.list_weights.has_value());
    return SharedValueGenerator(std::make_shared<ListGenerator>(std::move(values), p.list_weights, distribution));
}

// Both bounds are required and the minimum is checked first, so a rule with neither reports
// range_min.
Result<SharedValueGenerator, GeneratorError> create_range(const GenerationRuleConfig& p) {
    if (!p.range_min) return make_err(GeneratorError::missing_config("range_min is required"));
    if (!p.range_max) return make_err(GeneratorError::missing_config("range_max is required"));
    return SharedValueGenerator(std::make_shared<RangeGenerator>(*p.range_min, *p.range_max, p.range_step));
}

// Cannot fail, so it returns the bare pointer, which the return statements of create_generator
// wrap in a Result.
SharedValueGenerator constant_text(std::string_view text) {
    return std::make_shared<ConstantGenerator>(json::Value::string(text));
}

}  // namespace

// Copies of the context share these maps through the shared_ptr, including the copy made in
// generate_batch.
GenerationContext new_generation_context(std::string entity_name) {
    return GenerationContext{std::move(entity_name), {}, std::make_shared<ContextMaps>(), 0};
}

// Calls the virtual generate once per row, so an implementation gets batches without writing its
// own. With ctx.row_index 10 and count 3 the rows are 10, 11 and 12; count 0 gives an empty
// vector.
Result<std::vector<json::Value>, GeneratorError> ValueGenerator::generate_batch(std::size_t count,
                                                                                const GenerationContext& ctx) const {
    std::vector<json::Value> out;
    out.reserve(count);
    // A private copy, since ctx is const and the row number must change between calls.
    GenerationContext row = ctx;
    for (std::size_t i = 0; i < count; ++i) {
        row.row_index = ctx.row_index + i;
        auto v = generate(row);
        // The values made so far are dropped, so a caller gets the full batch or an error.
        if (!v) return make_err(std::move(v).error());
        out.push_back(std::move(v).value());
    }
    return out;
}

Result<SharedValueGenerator, GeneratorError> create_generator(const GeneratorConfig& config) {
    const GenerationRuleConfig& p = config.params;
    switch (config.generator_type) {
        case GeneratorType::Faker: return create_faker(p);
        case GeneratorType::Pattern: return constant_text("[Pattern]");
        case GeneratorType::List: return create_list(p);
        case GeneratorType::Range: return create_range(p);
        case GeneratorType::Reference: return constant_text("[Reference]");
        case GeneratorType::Ai: return constant_text("[AI Generated]");
        case GeneratorType::Constant:
            // Without a constant the generator hands out a default-constructed value. This is the
            // case for a Constant rule that comes through generator_for_rule, which passes none.
            return SharedValueGenerator(
                std::make_shared<ConstantGenerator>(config.constant_value.value_or(json::Value())));
        case GeneratorType::Sequence:
            // Start and step become 1 only when the rule leaves them out; an explicit 0 is kept.
            return SharedValueGenerator(std::make_shared<SequenceGenerator>(
                p.sequence_start.value_or(1), p.sequence_step.value_or(1), p.sequence_prefix, p.sequence_suffix));
        case GeneratorType::Uuid: return SharedValueGenerator(std::make_shared<UuidGenerator>());
        case GeneratorType::Null: return SharedValueGenerator(std::make_shared<NullGenerator>());
    }
    // Every type has its arm above; a value outside the enumeration is refused rather than guessed.
    return make_err(GeneratorError{
        GeneratorError::Kind::UnknownType, fmt::format("{}", static_cast<int>(config.generator_type)), {}});
}

Result<SharedValueGenerator, GeneratorError> generator_for_rule(const GenerationRule& rule) {
    // The initializers follow the field order of GeneratorConfig: parameters, constant, type.
    const GeneratorConfig config{rule.config, std::nullopt, rule.type};
    return create_generator(config);
}

}  // namespace quenza::fake
