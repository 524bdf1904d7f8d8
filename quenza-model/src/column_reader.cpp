/*
 * Turns JSON into entity columns, their generation rules and the settings of those rules. Three
 * tables pair each JSON key with a presence rule and a small function that reads the value into
 * one field; read_record walks a table for one object. The tables nest: a column reads its rule,
 * and a rule reads its type and config, through the read_ functions below them. Those return false
 * on failure and leave the error with the reader, and the deserialize_ functions turn that outcome
 * into a Result.
 */
#include "quenza-model/column_reader.hpp"

#include "quenza-model/json/field_readers.hpp"
#include "record_readers.hpp"

namespace quenza {
namespace detail {
namespace {

using json::Reader;
using P = Presence;

// The opt_ helpers bind read_optional to one value reader each, which keeps the table rows to one
// line. A value that is present still has to pass the reader's own checks: 4294967296 is refused
// by opt_u32, and 1.5 by opt_i64.
bool opt_text(Reader& r, std::optional<std::string>& out) { return read_optional(r, out, read_text); }
bool opt_f64(Reader& r, std::optional<double>& out) { return read_optional(r, out, read_f64); }
bool opt_i64(Reader& r, std::optional<std::int64_t>& out) { return read_optional(r, out, read_i64); }
bool opt_u32(Reader& r, std::optional<std::uint32_t>& out) { return read_optional(r, out, read_u32); }

using Config = GenerationRuleConfig;
// The row count stands in the template argument and again in the second text, so adding or
// removing a key means changing both. All the rows are optional, and nothing here checks which
// settings suit which generator type.
const RecordShape<Config, 18> kConfigShape{
    "struct GenerationRuleConfig",
    "struct GenerationRuleConfig with 18 elements",
    {{
        {"fakerMethod", P::Optional, [](Reader& r, Config& c) { return opt_text(r, c.faker_method); }},
        {"fakerLocale", P::Optional, [](Reader& r, Config& c) { return opt_text(r, c.faker_locale); }},
        {"pattern", P::Optional, [](Reader& r, Config& c) { return opt_text(r, c.pattern); }},
        {"listValues", P::Optional,
         [](Reader& r, Config& c) {
             // Only the list as a whole is optional. Its elements go through read_text, so a null
             // inside the list is an error.
             return read_optional(r, c.list_values,
                                  [](Reader& rr, std::vector<std::string>& v) { return read_list(rr, v, read_text); });
         }},
        {"listDistribution", P::Optional, [](Reader& r, Config& c) { return opt_text(r, c.list_distribution); }},
        {"listWeights", P::Optional,
         [](Reader& r, Config& c) {
             // Weights may be written as integers, since read_f64 widens them: [1, 2.5] gives 1.0
             // and 2.5. Their number is not compared with that of listValues here.
             return read_optional(r, c.list_weights,
                                  [](Reader& rr, std::vector<double>& v) { return read_list(rr, v, read_f64); });
         }},
        {"rangeMin", P::Optional, [](Reader& r, Config& c) { return opt_f64(r, c.range_min); }},
        {"rangeMax", P::Optional, [](Reader& r, Config& c) { return opt_f64(r, c.range_max); }},
        {"rangeStep", P::Optional, [](Reader& r, Config& c) { return opt_f64(r, c.range_step); }},
        {"referenceEntity", P::Optional, [](Reader& r, Config& c) { return opt_text(r, c.reference_entity); }},
        {"referenceColumn", P::Optional, [](Reader& r, Config& c) { return opt_text(r, c.reference_column); }},
        {"referencePercentage", P::Optional, [](Reader& r, Config& c) { return opt_f64(r, c.reference_percentage); }},
        {"aiPrompt", P::Optional, [](Reader& r, Config& c) { return opt_text(r, c.ai_prompt); }},
        {"aiContext", P::Optional, [](Reader& r, Config& c) { return opt_text(r, c.ai_context); }},
        {"sequenceStart", P::Optional, [](Reader& r, Config& c) { return opt_i64(r, c.sequence_start); }},
        {"sequenceStep", P::Optional, [](Reader& r, Config& c) { return opt_i64(r, c.sequence_step); }},
        {"sequencePrefix", P::Optional, [](Reader& r, Config& c) { return opt_text(r, c.sequence_prefix); }},
        {"sequenceSuffix", P::Optional, [](Reader& r, Config& c) { return opt_text(r, c.sequence_suffix); }},
    }},
};

// Only "type" must be given. The config and rule readers called from these tables are defined
// further down, so they have to be declared in an included header.
const RecordShape<GenerationRule, 4> kRuleShape{
    "struct GenerationRule",
    "struct GenerationRule with 4 elements",
    {{
        {"type", P::Required, [](Reader& r, GenerationRule& g) { return read_generator_type(r, g.type); }},
        {"config", P::Defaulted, [](Reader& r, GenerationRule& g) { return read_generation_rule_config(r, g.config); }},
        {"aiSuggested", P::Defaulted, [](Reader& r, GenerationRule& g) { return read_bool(r, g.ai_suggested); }},
        {"aiConfidence", P::Optional, [](Reader& r, GenerationRule& g) { return opt_f64(r, g.ai_confidence); }},
    }},
};

using Column = DomainEntityColumn;
// Optional rows fill a std::optional field, whereas Defaulted rows call the plain reader. That
// reader does not take null: "isUnique": null fails in read_bool with an invalid type, while
// "maxLength": null counts as absent.
const RecordShape<Column, 14> kColumnShape{
    "struct DomainEntityColumn",
    "struct DomainEntityColumn with 14 elements",
    {{
        {"id", P::Required, [](Reader& r, Column& c) { return read_text(r, c.id); }},
        {"name", P::Required, [](Reader& r, Column& c) { return read_text(r, c.name); }},
        {"dataType", P::Required, [](Reader& r, Column& c) { return read_text(r, c.data_type); }},
        {"isPrimaryKey", P::Defaulted, [](Reader& r, Column& c) { return read_bool(r, c.is_primary_key); }},
        {"isForeignKey", P::Defaulted, [](Reader& r, Column& c) { return read_bool(r, c.is_foreign_key); }},
        {"isUnique", P::Defaulted, [](Reader& r, Column& c) { return read_bool(r, c.is_unique); }},
        {"isNullable", P::Defaulted, [](Reader& r, Column& c) { return read_bool(r, c.is_nullable); }},
        {"maxLength", P::Optional, [](Reader& r, Column& c) { return opt_u32(r, c.max_length); }},
        {"precision", P::Optional, [](Reader& r, Column& c) { return opt_u32(r, c.precision); }},
        {"scale", P::Optional, [](Reader& r, Column& c) { return opt_u32(r, c.scale); }},
        // null and absence are the same: a column never holds JSON null as its default.
        {"defaultValue", P::Optional, [](Reader& r, Column& c) { return read_optional(r, c.default_value, read_any); }},
        {"generationRule", P::Defaulted,
         [](Reader& r, Column& c) { return read_generation_rule(r, c.generation_rule); }},
        {"referencedEntity", P::Optional, [](Reader& r, Column& c) { return opt_text(r, c.referenced_entity); }},
        {"referencedColumn", P::Optional, [](Reader& r, Column& c) { return opt_text(r, c.referenced_column); }},
    }},
};

}  // namespace

// The outer function handles the list and the lambda one element, so every column is read against
// the same table.
bool read_domain_entity_columns(Reader& r, std::vector<DomainEntityColumn>& out) {
    return read_list(r, out, [](Reader& rr, DomainEntityColumn& c) { return read_record(rr, kColumnShape, c); });
}

bool read_generation_rule(Reader& r, GenerationRule& out) { return read_record(r, kRuleShape, out); }

bool read_generation_rule_config(Reader& r, GenerationRuleConfig& out) { return read_record(r, kConfigShape, out); }

// The accepted spellings come from kGeneratorTypeWords, so a new generator type needs its word
// there before it can be read.
bool read_generator_type(Reader& r, GeneratorType& out) { return read_enum(r, kGeneratorTypeWords, out); }

}  // namespace detail

// The four public entry points differ only in the reader function they hand to read_to_result,
// which also makes the result type follow from that function's output parameter.
Result<std::vector<DomainEntityColumn>, JsonReadError> deserialize_domain_entity_columns(json::Reader& reader) {
    return detail::read_to_result(reader, detail::read_domain_entity_columns);
}

Result<GenerationRule, JsonReadError> deserialize_generation_rule(json::Reader& reader) {
    return detail::read_to_result(reader, detail::read_generation_rule);
}

Result<GenerationRuleConfig, JsonReadError> deserialize_generation_rule_config(json::Reader& reader) {
    return detail::read_to_result(reader, detail::read_generation_rule_config);
}

Result<GeneratorType, JsonReadError> deserialize_generator_type(json::Reader& reader) {
    return detail::read_to_result(reader, detail::read_generator_type);
}

}  // namespace quenza
