#pragma once
// Value generators: one per column, handing out one JSON value per call.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quenza-model/column.hpp"
#include "quenza-model/errors.hpp"
#include "quenza-model/json/value.hpp"
#include "quenza-model/result.hpp"

namespace quenza::fake {

//! Maps shared by every context of one entity. No generator reads them yet.
struct ContextMaps {
    std::mutex mutex;
    std::unordered_map<std::string, std::vector<json::Value>> value_lists;
    std::unordered_map<std::string, std::uint64_t> counters;
    std::unordered_map<std::string, json::Value> values;
};

//! What a generator may know about the cell it produces.
//! Callers keep one context per entity and update `column_name` and `row_index`
//! between calls; `column_name` views a text the caller keeps alive.
struct GenerationContext {
    std::string entity_name;
    std::string_view column_name;
    std::shared_ptr<ContextMaps> maps;
    std::uint64_t row_index = 0;
};

//! A context for one entity: its name, no column, fresh maps, row 0.
GenerationContext new_generation_context(std::string entity_name);

//! One column's generator. Every implementation is immutable once built (the
//! sequence counter is atomic), so one generator may serve several threads at
//! once; random draws come from the calling thread's own generator.
class ValueGenerator {
public:
    virtual ~ValueGenerator() = default;
    //! One value. Allocates nothing beyond the value itself.
    virtual Result<json::Value, GeneratorError> generate(const GenerationContext& ctx) const = 0;
    //! `count` values for rows ctx.row_index, ctx.row_index + 1, ...; the first failure wins.
    virtual Result<std::vector<json::Value>, GeneratorError> generate_batch(std::size_t count,
                                                                            const GenerationContext& ctx) const;
    virtual std::string_view name() const = 0;
};

using SharedValueGenerator = std::shared_ptr<const ValueGenerator>;

//! The generator configuration: a rule's parameters plus the constant value and the type.
struct GeneratorConfig {
    GenerationRuleConfig params;
    std::optional<json::Value> constant_value;
    GeneratorType generator_type = GeneratorType::Faker;
};

//! Builds the generator of `config.generator_type`. Faker names are resolved and
//! patterns compiled here, once; a faker name that matches no method falls back
//! to lorem words and writes one warning line to standard error.
Result<SharedValueGenerator, GeneratorError> create_generator(const GeneratorConfig& config);
//! create_generator for a column's rule (no constant value).
Result<SharedValueGenerator, GeneratorError> generator_for_rule(const GenerationRule& rule);

}  // namespace quenza::fake
