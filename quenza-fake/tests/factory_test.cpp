/*
 * Checks that generator configurations become the right generators, or are refused with the exact
 * error text. Most tests run a table of configurations through create_generator and then compare a
 * name, a value or a message. Some failures are expected while building and others only when a
 * value is generated, and the tests keep the two apart. The rest covers batches, rules without a
 * configuration, warnings on standard error and fresh generation contexts.
 */
#include "quenza-fake/generator.hpp"

#include <gtest/gtest.h>

#include <set>

// Rule parameters are written with designated initializers; the rest stay empty on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace quenza;
using namespace quenza::fake;
using json::Value;

namespace {

// Fills only the type and the parameters; a test that needs constant_value sets it on the result.
GeneratorConfig config_of(GeneratorType type, GenerationRuleConfig params = {}) {
    GeneratorConfig c;
    c.generator_type = type;
    c.params = std::move(params);
    return c;
}

// Uses a fresh context on every call, so the row index is 0 each time. A failure is recorded
// without ending the test, and a default Value is returned in its place.
Value first_value(const SharedValueGenerator& g) {
    auto v = g->generate(new_generation_context("e"));
    EXPECT_TRUE(v.ok());
    return v.ok() ? std::move(v).value() : Value();
}

}  // namespace

// With both bounds missing, or only the lower one, the message names range_min; range_max is named
// only once the lower bound is there. The regex case asks for 20000 characters, which is not above
// the output limit, so the repeat limit alone refuses it.
TEST(GeneratorFactory, MissingParametersAreRefusedWithTheirTexts) {
    GenerationRuleConfig only_max;
    only_max.range_max = 5;
    struct Case {
        GeneratorConfig config;
        std::string_view message;
    } cases[] = {
        {config_of(GeneratorType::Faker), "Missing configuration: faker_method is required for faker type"},
        {config_of(GeneratorType::List), "Missing configuration: list_values is required for list type"},
        {config_of(GeneratorType::Range), "Missing configuration: range_min is required"},
        {config_of(GeneratorType::Range, only_max), "Missing configuration: range_min is required"},
        {config_of(GeneratorType::Range, GenerationRuleConfig{.range_min = 1}),
         "Missing configuration: range_max is required"},
        {config_of(GeneratorType::Faker, GenerationRuleConfig{.faker_method = "numberBetween(1,2,3)"}),
         "Invalid pattern: Expected 2 arguments, got 3: 1,2,3"},
        {config_of(GeneratorType::Faker, GenerationRuleConfig{.faker_method = "regex(\\d{20000})"}),
         "Invalid pattern: Repeat count 20000 exceeds the limit of 10000 in: \\d{20000}"},
    };
    for (const Case& c : cases) {
        auto g = create_generator(c.config);
        // Ends the test if building succeeded, since error() on the next line needs a failed
        // result.
        ASSERT_FALSE(g.ok()) << c.message;
        EXPECT_EQ(g.error().message(), c.message);
    }
}

// Pattern, Reference and Ai rules are expected to give a constant generator holding a fixed
// bracketed text. The default sequence starts at 1, and its expected u64 value must equal the i64
// value SequenceGenerator returns.
TEST(GeneratorFactory, EveryTypeBuildsItsGenerator) {
    struct Case {
        GeneratorConfig config;
        std::string_view name;
        std::optional<Value> value;  // the value every call yields, when fixed
    } cases[] = {
        {config_of(GeneratorType::Faker, {.faker_method = "constant(x)"}), "faker", Value::string("x")},
        {config_of(GeneratorType::Pattern, {.pattern = "\\d{3}"}), "constant", Value::string("[Pattern]")},
        {config_of(GeneratorType::List, {.list_values = std::vector<std::string>{"only"}}), "list",
         Value::string("only")},
        {config_of(GeneratorType::Range, {.range_min = 4, .range_max = 4}), "range", Value::u64(4)},
        {config_of(GeneratorType::Reference, {.reference_entity = "orders"}), "constant", Value::string("[Reference]")},
        {config_of(GeneratorType::Ai, {.ai_prompt = "p"}), "constant", Value::string("[AI Generated]")},
        {config_of(GeneratorType::Constant), "constant", Value()},
        {config_of(GeneratorType::Sequence), "sequence", Value::u64(1)},
        {config_of(GeneratorType::Sequence, {.sequence_start = -5, .sequence_prefix = "S"}), "sequence",
         Value::string("S-5")},
        {config_of(GeneratorType::Uuid), "uuid", std::nullopt},
        {config_of(GeneratorType::Null), "null", Value()},
    };
    for (const Case& c : cases) {
        auto g = create_generator(c.config);
        ASSERT_TRUE(g.ok()) << c.name;
        EXPECT_EQ((*g)->name(), c.name);
        // The UUID case has no fixed value, so only its name is checked.
        if (c.value) {
            EXPECT_EQ(first_value(*g), *c.value) << c.name;
        }
    }
    GeneratorConfig constant = config_of(GeneratorType::Constant);
    // The table covers a constant without a value; this one carries an object, which must come
    // back unchanged.
    constant.constant_value = Value::object({json::Member{"k", Value::boolean(true)}});
    EXPECT_EQ(first_value(create_generator(constant).value()), *constant.constant_value);
}

// One fractional bound is enough to make the values floats. 1e300 and 1e301 have no fractional
// part, so that range counts as whole although it lies far beyond 64 bits.
TEST(GeneratorFactory, RangeDecimalFlagFollowsTheBounds) {
    struct Case {
        double min, max;
        bool decimal;
    } cases[] = {{1, 10.5, true}, {1, 10, false}, {-0.25, 3, true}, {1e300, 1e301, false}};
    for (const Case& c : cases) {
        auto g = create_generator(config_of(GeneratorType::Range, {.range_min = c.min, .range_max = c.max}));
        ASSERT_TRUE(g.ok());
        EXPECT_EQ(first_value(*g).is_f64(), c.decimal) << c.min << ".." << c.max;
    }
}

TEST(GeneratorFactory, ListRulesPickTheirDistribution) {
    GenerationRuleConfig p;
    p.list_values = std::vector<std::string>{"a", "b", "c"};
    // Capitalised here and lower-case in the batch test below; both spellings must select the
    // sequential choice.
    p.list_distribution = "Sequential";
    auto sequential = create_generator(config_of(GeneratorType::List, p)).value();
    // Five rows over three values wrap around: rows 0 to 4 give a, b, c, a, b.
    auto batch = sequential->generate_batch(5, new_generation_context("e"));
    ASSERT_TRUE(batch.ok());
    std::vector<Value> expected{Value::string("a"), Value::string("b"), Value::string("c"), Value::string("a"),
                                Value::string("b")};
    EXPECT_EQ(*batch, expected);

    // Weights of another count than the values: built, then every value fails.
    p.list_distribution = "weighted";
    p.list_weights = std::vector<double>{1, 2};
    auto weighted = create_generator(config_of(GeneratorType::List, p));
    ASSERT_TRUE(weighted.ok());
    auto v = (*weighted)->generate(new_generation_context("e"));
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message(), "Missing configuration: Weights must match values count");

    // "weighted" without weights is uniform and never fails.
    p.list_weights.reset();
    auto uniform = create_generator(config_of(GeneratorType::List, p)).value();
    std::set<std::string> seen;
    // Every call uses row 0, so a choice made by row would yield only "a". With uniform draws, the
    // chance that one of the three values is still unseen after 300 calls is below 10^-52.
    for (int i = 0; i < 300; ++i) seen.insert(std::string(first_value(uniform).as_string()));
    EXPECT_EQ(seen, (std::set<std::string>{"a", "b", "c"}));

    // An empty list differs from a missing one: the generator is built, and the error appears only
    // when a value is asked for.
    p.list_values = std::vector<std::string>{};
    auto empty = create_generator(config_of(GeneratorType::List, p));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ((*empty)->generate(new_generation_context("e")).error().message(),
              "Missing configuration: List generator has no values");
}

TEST(GeneratorFactory, BatchesUseConsecutiveRowsAndStopAtTheFirstFailure) {
    GenerationRuleConfig p;
    p.list_values = std::vector<std::string>{"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9"};
    p.list_distribution = "sequential";
    auto g = create_generator(config_of(GeneratorType::List, p)).value();
    GenerationContext ctx = new_generation_context("e");
    // Starting at row 7, a batch of three covers rows 7, 8 and 9, so its last value is "r9".
    ctx.row_index = 7;
    auto batch = g->generate_batch(3, ctx);
    ASSERT_TRUE(batch.ok());
    ASSERT_EQ(batch->size(), 3u);
    EXPECT_EQ((*batch)[2].as_string(), "r9");
    // Asking for no values is a success with an empty batch, not an error.
    EXPECT_TRUE(g->generate_batch(0, ctx)->empty());

    // A sequence advances once per value, batch or not.
    auto seq = create_generator(config_of(GeneratorType::Sequence)).value();
    // The sequence ignores the context's row index of 7: the batch yields 1, 2, 3 and the next
    // single call 4.
    EXPECT_EQ(seq->generate_batch(3, ctx)->back(), Value::u64(3));
    EXPECT_EQ(first_value(seq), Value::u64(4));

    p.list_values = std::vector<std::string>{};
    auto failing = create_generator(config_of(GeneratorType::List, p)).value();
    // A failing value makes the whole batch an error carrying that value's message; no partial
    // batch is returned.
    auto r = failing->generate_batch(4, ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Missing configuration: List generator has no values");
}

TEST(GeneratorFactory, RulesWithoutAFakerMethodAreRefused) {
    // A column without a rule gets the default: faker with an empty configuration.
    auto g = generator_for_rule(GenerationRule{});
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error().message(), "Missing configuration: faker_method is required for faker type");

    // Here the rule names its type, so the matching parameters are enough and no faker method is
    // needed.
    GenerationRule rule;
    rule.type = GeneratorType::List;
    rule.config.list_values = std::vector<std::string>{"x"};
    rule.config.range_min = 3;  // parameters of other types are ignored
    auto list = generator_for_rule(rule);
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(first_value(*list), Value::string("x"));
}

// An unknown name does not stop the build; the generator falls back and still yields strings. The
// parentheses in "firstName()" lead to the other warning text, although the bare name is known.
TEST(GeneratorFactory, UnknownFakerNamesWarnOnStandardError) {
    struct Case {
        std::string_view method;
        std::string_view stderr_text;
    } cases[] = {
        {"firstName", ""},
        {"Fist_Name", "Warning: Unknown faker method 'Fist_Name', using lorem.word\n"},
        {"firstName()", "Warning: Unknown parameterized method 'firstName()', using lorem.word\n"},
    };
    for (const Case& c : cases) {
        // Only the build is captured, so the warning must be printed there and not when a value is
        // generated.
        testing::internal::CaptureStderr();
        auto g = create_generator(config_of(GeneratorType::Faker, {.faker_method = std::string(c.method)}));
        // Read before the assertion that may leave the test, so the capture is ended in every
        // case.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
        ASSERT_TRUE(g.ok());
        EXPECT_TRUE(first_value(*g).is_string());
    }
}

TEST(GenerationContext, FreshContextsHoldTheEntityAndNewMaps) {
    const GenerationContext a = new_generation_context("orders");
    const GenerationContext b = new_generation_context("orders");
    EXPECT_EQ(a.entity_name, "orders");
    EXPECT_TRUE(a.column_name.empty());
    EXPECT_EQ(a.row_index, 0u);
    ASSERT_TRUE(a.maps && b.maps);
    // Two fresh contexts must not share maps even for the same entity, whereas the copy below
    // keeps the same ones.
    EXPECT_NE(a.maps, b.maps);
    const GenerationContext copy = a;
    EXPECT_EQ(copy.maps, a.maps);
}
