#pragma once
// Reading the columns of an entity and their generation rules from JSON.
// Each reader takes the JSON reader positioned at the value (its path is the
// reader's current path) and yields the value or the error that ends reading.

#include <vector>

#include "quenza-model/column.hpp"
#include "quenza-model/json/read_error.hpp"
#include "quenza-model/json/reader.hpp"
#include "quenza-model/result.hpp"

namespace quenza {

//! The `columns` list of an entity.
Result<std::vector<DomainEntityColumn>, JsonReadError> deserialize_domain_entity_columns(json::Reader& reader);
Result<GenerationRule, JsonReadError> deserialize_generation_rule(json::Reader& reader);
Result<GenerationRuleConfig, JsonReadError> deserialize_generation_rule_config(json::Reader& reader);
Result<GeneratorType, JsonReadError> deserialize_generator_type(json::Reader& reader);

}  // namespace quenza
