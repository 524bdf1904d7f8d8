// Reading columns, generation rules and their configuration inside a run request.
#include "quenza-model/column_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quenza-model/request_reader.hpp"

using namespace quenza;
using Kind = JsonReadError::Kind;

namespace {

// A run request whose only entity holds `columns` as its column list; the
// list starts at a fixed column of line 1 so cases can state positions
// within their own text.
constexpr std::string_view kBefore = R"({"job":{"entities":[{"columns":[)";
// Closes the column list and supplies the remaining keys of the entity and the job. They come
// after the columns, so a fault in the column text is met before any of them is read.
constexpr std::string_view kAfter =
    R"(],"id":"e","name":"users","tableName":"t"}],"id":"j","name":"n","status":"draft",)"
    R"("sink":{"sinkType":"csv"},"createdAt":"c","updatedAt":"u"}})";
// The path of the first column. Error cases add their own suffix to it.
constexpr std::string_view kColumnPath = "job.entities[0].columns[0]";

std::string body_with_columns(std::string_view columns) {
    return std::string(kBefore) + std::string(columns) + std::string(kAfter);
}

// Returns an empty list when the request is refused, so a caller's comparison fails without
// touching a missing value. The failure is recorded with EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::vector<DomainEntityColumn> read_columns(std::string_view columns) {
    auto r = read_run_job_request(body_with_columns(columns));
    EXPECT_TRUE(r.ok()) << columns << "\n" << (r.ok() ? "" : r.error().text());
    if (!r.ok() || r->job.entities.size() != 1) return {};
    return r->job.entities[0].columns;
}

// Sets only the three texts and leaves every other member at its default, so comparing a parsed
// column with the result also checks those defaults.
DomainEntityColumn column(std::string id, std::string name, std::string type) {
    DomainEntityColumn c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.data_type = std::move(type);
    return c;
}

}  // namespace

// Each case puts one faulty column into an otherwise complete request and checks the full error
// text, including path and position, and the error kind.
TEST(ColumnReader, RefusedColumns) {
    const std::string ten_types =
        "one of `faker`, `pattern`, `list`, `range`, `reference`, `ai`, `constant`, `sequence`, `uuid`, `null`";
    struct Case {
        const char* name;
        std::string column;
        // A missing or duplicate field is reported against the record that holds it, so the path
        // stops there: a rule without its type gives .generationRule, not .generationRule.type.
        std::string path;  // after the column's own path
        // For a short array the length in the message is the index of the first missing element
        // that has no default, not the number of elements given. A column of three texts lacks its
        // four flags, which have defaults, and then fails at index 7; adding two flags still gives
        // 7. A rule holding only its type passes over config and aiSuggested and fails at index 3.
        std::string message;
        // A wrong value is reported at its last character: in {"generationRule":null} the null
        // ends at 22. A missing field is reported at the character before the closing brace, so
        // {"id":"c"} gives 9, and a duplicate at the end of the second key.
        std::size_t at;  // column within the case's text
        // Data means readable JSON of the wrong shape or range. A generator type that is neither a
        // string nor an object, such as null or 5, is a Syntax error instead, placed at the first
        // character of the value: 27 for the null type.
        Kind kind;
    } cases[] = {
        {"generationRule null", R"({"generationRule":null})", ".generationRule",
         "invalid type: null, expected struct GenerationRule", 22, Kind::Data},
        {"config null", R"({"generationRule":{"config":null}})", ".generationRule.config",
         "invalid type: null, expected struct GenerationRuleConfig", 32, Kind::Data},
        {"config a number", R"({"generationRule":{"config":5}})", ".generationRule.config",
         "invalid type: integer `5`, expected struct GenerationRuleConfig", 29, Kind::Data},
        {"flag null", R"({"isNullable":null})", ".isNullable", "invalid type: null, expected a boolean", 18,
         Kind::Data},
        {"aiSuggested null", R"({"generationRule":{"aiSuggested":null}})", ".generationRule.aiSuggested",
         "invalid type: null, expected a boolean", 37, Kind::Data},
        {"maxLength negative", R"({"maxLength":-1})", ".maxLength", "invalid value: integer `-1`, expected u32", 15,
         Kind::Data},
        {"maxLength above 32 bits", R"({"maxLength":4294967296})", ".maxLength",
         "invalid value: integer `4294967296`, expected u32", 23, Kind::Data},
        {"maxLength with a fraction", R"({"maxLength":255.0})", ".maxLength",
         "invalid type: floating point `255.0`, expected u32", 18, Kind::Data},
        {"sequenceStart with a fraction", R"({"generationRule":{"config":{"sequenceStart":1.0}}})",
         ".generationRule.config.sequenceStart", "invalid type: floating point `1.0`, expected i64", 48, Kind::Data},
        {"sequenceStart above i64", R"({"generationRule":{"config":{"sequenceStart":9223372036854775808}}})",
         ".generationRule.config.sequenceStart", "invalid value: integer `9223372036854775808`, expected i64", 64,
         Kind::Data},
        {"sequenceStep below i64", R"({"generationRule":{"config":{"sequenceStep":-9223372036854775809}}})",
         ".generationRule.config.sequenceStep", "invalid type: floating point `-9.223372036854776e18`, expected i64",
         64, Kind::Data},
        {"list value that is a number", R"({"generationRule":{"config":{"listValues":["a","b",7]}}})",
         ".generationRule.config.listValues[2]", "invalid type: integer `7`, expected a string", 52, Kind::Data},
        {"list value null", R"({"generationRule":{"config":{"listValues":["a",null]}}})",
         ".generationRule.config.listValues[1]", "invalid type: null, expected a string", 51, Kind::Data},
        {"list values not a list", R"({"generationRule":{"config":{"listValues":"a"}}})",
         ".generationRule.config.listValues", "invalid type: string \"a\", expected a sequence", 45, Kind::Data},
        {"weight null", R"({"generationRule":{"config":{"listWeights":[1,null]}}})",
         ".generationRule.config.listWeights[1]", "invalid type: null, expected f64", 50, Kind::Data},
        {"rangeMin text", R"({"generationRule":{"config":{"rangeMin":"5"}}})", ".generationRule.config.rangeMin",
         "invalid type: string \"5\", expected f64", 43, Kind::Data},
        {"rangeMax boolean", R"({"generationRule":{"config":{"rangeMax":false}}})", ".generationRule.config.rangeMax",
         "invalid type: boolean `false`, expected f64", 45, Kind::Data},
        {"type capitalised", R"({"generationRule":{"type":"Faker"}})", ".generationRule.type",
         "unknown variant `Faker`, expected " + ten_types, 33, Kind::Data},
        {"type null", R"({"generationRule":{"type":null}})", ".generationRule.type", "expected value", 27,
         Kind::Syntax},
        {"rule without type", R"({"generationRule":{"config":{}}})", ".generationRule", "missing field `type`", 30,
         Kind::Data},
        {"name only in another case", R"({"id":"c","Name":"n","dataType":"t"})", "", "missing field `name`", 35,
         Kind::Data},
        {"without name and dataType only name is reported", R"({"id":"c"})", "", "missing field `name`", 9, Kind::Data},
        {"defaultValue twice, the first time null", R"({"defaultValue":null,"defaultValue":1})", "",
         "duplicate field `defaultValue`", 35, Kind::Data},
        {"column array of three texts", R"(["c","n","t"])", "",
         "invalid length 7, expected struct DomainEntityColumn with 14 elements", 12, Kind::Data},
        {"column array ending after two flags", R"(["c","n","t",true,false])", "",
         "invalid length 7, expected struct DomainEntityColumn with 14 elements", 23, Kind::Data},
        {"column array ending before referencedEntity", R"(["c","n","t",true,false,true,false,null,null,null,null])",
         "", "invalid length 12, expected struct DomainEntityColumn with 14 elements", 54, Kind::Data},
        {"rule array holding only its type", R"({"generationRule":["faker"]})", ".generationRule",
         "invalid length 3, expected struct GenerationRule with 4 elements", 26, Kind::Data},
        {"empty rule array", R"({"generationRule":[]})", ".generationRule",
         "invalid length 0, expected struct GenerationRule with 4 elements", 19, Kind::Data},
        {"config array of two values", R"({"generationRule":{"config":["m",null]}})", ".generationRule.config",
         "invalid length 2, expected struct GenerationRuleConfig with 18 elements", 37, Kind::Data},
        {"type as an array element", R"({"generationRule":[5]})", ".generationRule[0]", "expected value", 20,
         Kind::Syntax},
    };
    for (const Case& c : cases) {
        auto r = read_run_job_request(body_with_columns(c.column));
        // Must be ASSERT, because error() is read below. An accepted case therefore ends the whole
        // test, while a wrong text or kind lets the later cases run.
        ASSERT_FALSE(r.ok()) << c.name;
        const std::string expected = std::string(kColumnPath) + c.path + ": " + c.message + " at line 1 column " +
                                     std::to_string(kBefore.size() + c.at);
        EXPECT_EQ(r.error().text(), expected) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name;
    }
}

TEST(ColumnReader, DefaultsAndValues) {
    // Only the type is set, so the matching case also shows that a rule without config gets the
    // default configuration.
    GenerationRule uuid_rule;
    uuid_rule.type = GeneratorType::Uuid;

    // An empty name is accepted; only a missing one is refused.
    DomainEntityColumn with_default = column("c2", "", "json");
    // The members are listed as in the JSON text, z before a, and not sorted.
    with_default.default_value = json::Value::object(
        {json::Member{"z", json::Value::u64(1)}, json::Member{"a", json::Value::array({json::Value::i64(-2)})}});
    with_default.generation_rule = uuid_rule;

    DomainEntityColumn flags = column("c3", "n", "int");
    flags.is_primary_key = true;
    flags.is_unique = true;
    // The largest u32. RefusedColumns holds the next number, 4294967296, so together they fix the
    // bound.
    flags.max_length = 4294967295u;
    // Zero is a set value here, distinct from an absent precision.
    flags.precision = 0;
    flags.default_value = json::Value::string("");
    flags.referenced_entity = "orders";

    struct Case {
        const char* name;
        // May hold several columns separated by commas, since the text goes straight into the
        // list's brackets.
        const char* columns;
        // The column helper leaves the rule at its default, and the array case with
        // {"type":"faker"} expects the same column, so the default rule is of type faker.
        std::vector<DomainEntityColumn> expected;
    } cases[] = {
        {"no rule gives the default rule; absent and null optional fields are empty",
         R"({"id":"c1","name":"n","dataType":"text","maxLength":null,"defaultValue":null,"referencedColumn":null})",
         {column("c1", "n", "text")}},
        {"object default keeps its key order; rule type in object form; config absent",
         R"({"dataType":"json","name":"","id":"c2","defaultValue":{"z":1,"a":[-2]},"generationRule":{"type":{"uuid":null}}})",
         {with_default}},
        {"flags, counts and texts",
         R"({"id":"c3","name":"n","dataType":"int","isPrimaryKey":true,"isForeignKey":false,"isUnique":true,)"
         R"("maxLength":4294967295,"precision":0,"defaultValue":"","referencedEntity":"orders"})",
         {flags}},
        {"a complete column array of 14 elements",
         R"(["c1","n","text",false,false,false,false,null,null,null,null,{"type":"faker"},null,null])",
         {column("c1", "n", "text")}},
        {"two columns with the same name are both kept",
         R"({"id":"a","name":"x","dataType":"t"},{"id":"b","name":"x","dataType":"t"})",
         {column("a", "x", "t"), column("b", "x", "t")}},
        {"a key differing from name only in case is skipped",
         R"({"id":"c1","NAME":"other","name":"n","dataType":"text"})",
         {column("c1", "n", "text")}},
    };
    for (const Case& c : cases) EXPECT_EQ(read_columns(c.columns), c.expected) << c.name;
}

TEST(ColumnReader, RuleParameters) {
    // Wraps a rule in a minimal valid column and returns the parsed rule. If reading fails,
    // read_columns has already recorded the failure and a default rule is returned, so the checks
    // below do not index an empty list.
    auto rule_of = [](std::string_view rule) {
        auto columns =
            read_columns(R"({"id":"c","name":"n","dataType":"t","generationRule":)" + std::string(rule) + "}");
        return columns.empty() ? GenerationRule{} : columns[0].generation_rule;
    };

    GenerationRule list = rule_of(
        R"({"type":"list","config":{"listValues":["a","b"],"listWeights":[1,2.5],"listDistribution":"weighted",)"
        R"("rangeMin":5,"sequencePrefix":"p"},"aiSuggested":true,"aiConfidence":1.5})");
    EXPECT_EQ(list.type, GeneratorType::List);
    EXPECT_EQ(list.config.list_values, (std::vector<std::string>{"a", "b"}));
    // The JSON integer 1 is accepted where a double is expected and becomes 1.0.
    EXPECT_EQ(list.config.list_weights, (std::vector<double>{1.0, 2.5}));
    EXPECT_EQ(list.config.list_distribution, "weighted");
    EXPECT_EQ(list.config.range_min, 5.0);  // other types' parameters are kept, not checked
    EXPECT_EQ(list.config.sequence_prefix, "p");
    EXPECT_TRUE(list.ai_suggested);
    // Read as given: neither 1.5 here nor -3 further down is refused for lying outside 0 to 1.
    EXPECT_EQ(list.ai_confidence, 1.5);

    GenerationRule range = rule_of(
        R"({"type":"range","config":{"rangeMin":9007199254740993,"rangeMax":-3,"rangeStep":0.5},"aiConfidence":-3})");
    // 9007199254740993 is 2^53 + 1, which no double can hold. It lies midway between 2^53 and 2^53
    // + 2, and the tie goes to the even significand, 2^53.
    EXPECT_EQ(range.config.range_min, 9007199254740992.0);  // the nearest double
    EXPECT_EQ(range.config.range_max, -3.0);
    EXPECT_EQ(range.config.range_step, 0.5);
    EXPECT_EQ(range.ai_confidence, -3.0);

    GenerationRule sequence = rule_of(
        R"({"type":"sequence","config":{"sequenceStart":-5,"sequenceStep":9223372036854775807,"sequenceSuffix":""}})");
    EXPECT_EQ(sequence.config.sequence_start, -5);
    // The largest step that fits. RefusedColumns shows that one more, given as sequenceStart, is
    // an invalid value.
    EXPECT_EQ(sequence.config.sequence_step, INT64_MAX);
    EXPECT_EQ(sequence.config.sequence_suffix, "");

    // Every parameter empty, whether config is absent, empty or all null.
    GenerationRule uuid;
    uuid.type = GeneratorType::Uuid;
    EXPECT_EQ(rule_of(R"({"type":"uuid"})"), uuid);
    EXPECT_EQ(rule_of(R"({"type":"uuid","config":{}})"), uuid);
    // In array form optional parameters need an explicit null: all 18 config places are filled
    // here, while RefusedColumns shows an array of two being refused with length 2.
    EXPECT_EQ(
        rule_of(
            R"(["uuid",[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null],false,null])"),
        uuid);

    // The config array form holds every parameter in declaration order.
    GenerationRule full =
        rule_of(R"(["faker",["m","en","p",["v"],"d",[1],1,2,3,"re","rc",50,"ap","ac",7,8,"sp","ss"],false,null])");
    // The sampled members lie at positions 0, 1, 2, 11, 13, 15 and 17 of the config array.
    // Neighbouring values differ, so a parameter read from the place next to its own would show: 7
    // stands before the expected step 8, and "sp" before the suffix "ss".
    EXPECT_EQ(full.config.faker_method, "m");
    EXPECT_EQ(full.config.faker_locale, "en");
    EXPECT_EQ(full.config.pattern, "p");
    EXPECT_EQ(full.config.reference_percentage, 50.0);
    EXPECT_EQ(full.config.ai_context, "ac");
    EXPECT_EQ(full.config.sequence_step, 8);
    EXPECT_EQ(full.config.sequence_suffix, "ss");
}

TEST(ColumnReader, DefaultValueNestingIsLimited) {
    // The body, job, entity list, entity, column list and column take six
    // levels, so a default value may open 121 more before the 128th is refused.
    auto body_with_depth = [](std::size_t levels) {
        // The text before the first bracket is 51 characters long, a number the position check
        // below relies on. Opening and closing brackets are balanced, so depth is the only thing
        // that can be wrong with the value.
        return body_with_columns(R"({"id":"c","name":"n","dataType":"t","defaultValue":)" + std::string(levels, '[') +
                                 std::string(levels, ']') + "}");
    };
    // Six outer levels and 121 brackets make 127, the deepest nesting accepted.
    auto ok = read_run_job_request(body_with_depth(121));
    ASSERT_TRUE(ok.ok()) << ok.error().text();

    auto refused = read_run_job_request(body_with_depth(122));
    ASSERT_FALSE(refused.ok());
    // Counted as a syntax error although the brackets match, since the reader gives up before it
    // can build the value.
    EXPECT_EQ(refused.error().kind, Kind::Syntax);
    EXPECT_EQ(refused.error().message, "recursion limit exceeded");
    // Points at the 122nd opening bracket, the one that would start level 128.
    EXPECT_EQ(refused.error().column, kBefore.size() + 51 + 122);
    std::string path = std::string(kColumnPath) + ".defaultValue";
    // The outermost bracket is the default value itself and adds no index. Each of the next 121 is
    // the first element of the one before, so the refused bracket has 121 indices.
    for (int i = 0; i < 121; ++i) path += "[0]";
    EXPECT_EQ(refused.error().path, path);

    // The same nesting under an extra key of the column is skipped.
    auto skipped = read_run_job_request(body_with_columns(R"({"id":"c","name":"n","dataType":"t","extra":)" +
                                                          std::string(200000, '[') + std::string(200000, ']') + "}"));
    // Text under an unknown key does not count against the limit: 200000 levels pass here where
    // 122 were refused above.
    EXPECT_TRUE(skipped.ok());
}

// These functions take a Reader in place of a whole body, so a rule, a type or a column list can
// be read without a request around it.
TEST(ColumnReader, PerRecordReadersStartAtTheReaderPosition) {
    json::Reader reader(R"({"type":"constant","config":{"pattern":"x"}})");
    auto rule = deserialize_generation_rule(reader);
    ASSERT_TRUE(rule.ok());
    EXPECT_EQ(rule->type, GeneratorType::Constant);
    EXPECT_EQ(rule->config.pattern, "x");

    // The generator type in its plain string form; DefaultsAndValues covers the object form.
    json::Reader type_reader(R"("ai")");
    auto type = deserialize_generator_type(type_reader);
    ASSERT_TRUE(type.ok());
    EXPECT_EQ(*type, GeneratorType::Ai);

    json::Reader list_reader("null");
    auto columns = deserialize_domain_entity_columns(list_reader);
    ASSERT_FALSE(columns.ok());
    // A null is not taken for an empty list. The value is the root of its text, so no path
    // precedes the message, and column 4 is the last character of null.
    EXPECT_EQ(columns.error().text(), "invalid type: null, expected a sequence at line 1 column 4");
}
