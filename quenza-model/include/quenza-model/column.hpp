/*
 * Holds the description of an entity's column together with the rule that generates its values. A
 * column owns its rule and the rule owns its parameters, all by value, so copying a column copies
 * everything below it. Nothing here checks that the parameters suit the rule's type.
 */
#pragma once
// Columns of an entity and their generation rules.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quenza-model/enums.hpp"
#include "quenza-model/json/value.hpp"

namespace quenza {

//! A rule's parameters; every one optional. The generator factory reads those of its type.
struct GenerationRuleConfig {
    std::optional<std::string> faker_method;
    std::optional<std::string> faker_locale;
    std::optional<std::string> pattern;
    std::optional<std::vector<std::string>> list_values;
    std::optional<std::string> list_distribution;
    std::optional<std::vector<double>> list_weights;
    std::optional<double> range_min;
    std::optional<double> range_max;
    std::optional<double> range_step;
    std::optional<std::string> reference_entity;
    std::optional<std::string> reference_column;
    std::optional<double> reference_percentage;
    std::optional<std::string> ai_prompt;
    std::optional<std::string> ai_context;
    std::optional<std::int64_t> sequence_start;
    std::optional<std::int64_t> sequence_step;
    std::optional<std::string> sequence_prefix;
    std::optional<std::string> sequence_suffix;

    // Compares member by member: an unset field differs from one set to zero or to an empty
    // string, and a NaN in a double field makes a configuration unequal even to itself.
    friend bool operator==(const GenerationRuleConfig&, const GenerationRuleConfig&) = default;
};

struct GenerationRule {
    GeneratorType type = GeneratorType::Faker;
    GenerationRuleConfig config;
    bool ai_suggested = false;
    std::optional<double> ai_confidence;

    friend bool operator==(const GenerationRule&, const GenerationRule&) = default;
};

struct DomainEntityColumn {
    std::string id;
    std::string name;
    std::string data_type;
    bool is_primary_key = false;
    bool is_foreign_key = false;
    bool is_unique = false;
    bool is_nullable = false;
    // Unset means no value was given, which stays distinct from an explicit 0.
    std::optional<std::uint32_t> max_length;
    std::optional<std::uint32_t> precision;
    std::optional<std::uint32_t> scale;
    std::optional<json::Value> default_value;  //!< never JSON null
    GenerationRule generation_rule;            //!< the default rule (faker, empty config) when absent
    // Held as text, not as a pointer to another column; this type does not tie it to
    // is_foreign_key.
    std::optional<std::string> referenced_entity;
    std::optional<std::string> referenced_column;

    friend bool operator==(const DomainEntityColumn&, const DomainEntityColumn&) = default;
};

}  // namespace quenza
