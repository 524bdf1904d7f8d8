/*
 * Tests the list, range, sequence and UUID generators by constructing them directly, without a
 * configuration. The constructors accept unusable settings, and the error appears on generate, so
 * the failure tests build a generator first and then draw from it. Sequential lists take their
 * position from the row index in the context, whereas a sequence advances a counter of its own on
 * each draw, even through a const reference. Random choices are checked by sets of seen values or
 * by shares over many draws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "generators/list.hpp"
#include "generators/range.hpp"
#include "generators/sequence.hpp"
#include "generators/uuid.hpp"

using namespace quenza;
using namespace quenza::fake;
using json::Value;

namespace {

// Generates for the given row in a new context. The row matters for sequential lists; other tests
// leave it at 0, so differences between their draws come from the generator itself.
Value one(const ValueGenerator& g, std::uint64_t row = 0) {
    GenerationContext ctx = new_generation_context("e");
    ctx.row_index = row;
    auto v = g.generate(ctx);
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().message());
    return v.ok() ? std::move(v).value() : Value();
}

std::vector<Value> texts(std::initializer_list<std::string_view> items) {
    std::vector<Value> out;
    for (std::string_view s : items) out.push_back(Value::string(s));
    return out;
}

}  // namespace

TEST(ListGenerator, SequentialFollowsTheRowIndex) {
    const ListGenerator g(texts({"a", "b", "c"}), std::nullopt, ListDistribution::Sequential);
    const char* expected[] = {"a", "b", "c", "a", "b"};
    // The position is the row modulo the list size: rows 3 and 4 of a three-entry list wrap to "a"
    // and "b".
    for (std::uint64_t row = 0; row < 5; ++row) EXPECT_EQ(one(g, row).as_string(), expected[row]);
    EXPECT_EQ(one(g, std::numeric_limits<std::uint64_t>::max()).as_string(), "a");  // 2^64-1 is a multiple of 3
}

TEST(ListGenerator, UniformReachesEveryValueEvenly) {
    const ListGenerator g(texts({"a", "b", "c", "d"}), std::nullopt, ListDistribution::Uniform);
    std::map<std::string, int> seen;
    constexpr int kDraws = 40000;
    // The row stays at 0 throughout, so the spread over the entries can only come from random
    // choice.
    for (int i = 0; i < kDraws; ++i) ++seen[std::string(one(g).as_string())];
    ASSERT_EQ(seen.size(), 4u);
    // With 40000 draws the standard deviation of a share of 0.25 is about 0.002, so a tolerance of
    // 0.02 leaves wide room for chance.
    for (const auto& [v, n] : seen) EXPECT_NEAR(n / double(kDraws), 0.25, 0.02) << v;
}

// Weights need not add up to 1: {1, 3} total 4 and give shares of 1/4 and 3/4. A weight of 0 keeps
// its entry from being drawn.
TEST(ListGenerator, WeightsAreHonoured) {
    struct Case {
        std::vector<double> weights;
        std::vector<double> shares;
    } cases[] = {
        {{1, 3}, {0.25, 0.75}}, {{0.2, 0.2, 0.6}, {0.2, 0.2, 0.6}}, {{0, 1}, {0, 1}}, {{5, 0, 5}, {0.5, 0, 0.5}},
        {{-1, 2}, {0, 1}},  // weights are only relative: t starts in [0, 1) and the first step leaves it above 0
    };
    constexpr int kDraws = 40000;
    for (const Case& c : cases) {
        std::vector<Value> values;
        // Each value equals its own index, so a drawn value can address its counter directly.
        for (std::size_t i = 0; i < c.weights.size(); ++i) values.push_back(Value::u64(i));
        const ListGenerator g(std::move(values), c.weights, ListDistribution::Weighted);
        std::vector<int> counts(c.weights.size());
        for (int i = 0; i < kDraws; ++i) ++counts[one(g).as_u64()];
        for (std::size_t i = 0; i < counts.size(); ++i)
            EXPECT_NEAR(counts[i] / double(kDraws), c.shares[i], 0.02) << "value " << i;
    }
}

TEST(ListGenerator, UnusableListsFailEveryValue) {
    struct Case {
        // The generators are built in place inside the table, as a temporary of the same type
        // initialises the member without a copy or move.
        ListGenerator generator;
        std::string_view message;
    } cases[] = {
        {ListGenerator({}, std::nullopt, ListDistribution::Uniform),
         "Missing configuration: List generator has no values"},
        {ListGenerator({}, std::nullopt, ListDistribution::Sequential),
         "Missing configuration: List generator has no values"},
        {ListGenerator({}, std::vector<double>{}, ListDistribution::Weighted),
         "Missing configuration: List generator has no values"},
        {ListGenerator(texts({"a", "b", "c"}), std::vector<double>{1, 2}, ListDistribution::Weighted),
         "Missing configuration: Weights must match values count"},
    };
    for (const Case& c : cases) {
        // Drawing three times shows that the error is permanent and not limited to the first call.
        for (int i = 0; i < 3; ++i) {
            auto v = c.generator.generate(new_generation_context("e"));
            ASSERT_FALSE(v.ok());
            EXPECT_EQ(v.error().kind, GeneratorError::Kind::MissingConfig);
            EXPECT_EQ(v.error().message(), c.message);
        }
    }
}

// Case is ignored but surrounding spaces are not trimmed, so "WEIGHTED" is recognised and "
// weighted" is not. Weighted also requires weights to be present; without them, and for missing or
// unknown words, the result is Uniform.
TEST(ListGenerator, DistributionWords) {
    struct Case {
        std::optional<std::string> text;
        bool weights;
        ListDistribution expected;
    } cases[] = {
        {std::nullopt, true, ListDistribution::Uniform}, {"Sequential", false, ListDistribution::Sequential},
        {"WEIGHTED", true, ListDistribution::Weighted},  {"weighted", false, ListDistribution::Uniform},
        {" weighted", true, ListDistribution::Uniform},  {"random", true, ListDistribution::Uniform},
    };
    for (const Case& c : cases) EXPECT_EQ(list_distribution_for(c.text, c.weights), c.expected) << c.text.value_or("-");
}

TEST(RangeGenerator, ValuesCoverTheirDomain) {
    struct Case {
        double min, max;
        // A step selects the grid min, min + step, and so on up to max. From 0 to 10 by 2.5 the
        // points 2.5 and 7.5 are rounded to 3 and 8, because whole bounds give whole results. A
        // step of 3 from 0 to 1 overshoots at once and leaves only 0, and a negative step walks
        // down from 10 to 0. A step of 0 is accepted when both ends are equal.
        std::optional<double> step;
        std::set<double> expected;  // the exact set of values seen
    } cases[] = {
        {1, 10, std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {0, 10, 2.5, {0, 3, 5, 8, 10}},
        {0, 1, 3, {0}},
        {10, 0, -5, {10, 5, 0}},
        {-2, 2, 1, {-2, -1, 0, 1, 2}},
        {3, 3, 0, {3}},
        {5, 5, std::nullopt, {5}},
    };
    for (const Case& c : cases) {
        const RangeGenerator g(c.min, c.max, c.step);
        std::set<double> seen;
        for (int i = 0; i < 3000; ++i) {
            const Value v = one(g);
            ASSERT_TRUE(v.is_integer());
            seen.insert(v.to_f64());
        }
        // The sets must be equal, so 3000 draws have to reach every grid point, both ends
        // included, and nothing else.
        EXPECT_EQ(seen, c.expected) << c.min << ".." << c.max;
    }
}

TEST(RangeGenerator, DecimalBoundsGiveTwoDecimalFloats) {
    const RangeGenerator g(1.5, 2.5, std::nullopt);
    EXPECT_TRUE(g.decimal());
    // Both start outside the range on the far side, so the first draw replaces them.
    double lowest = 3, highest = 0;
    for (int i = 0; i < 5000; ++i) {
        const Value v = one(g);
        ASSERT_TRUE(v.is_f64());
        const double x = v.as_f64();
        ASSERT_TRUE(x >= 1.5 && x <= 2.5) << x;
        ASSERT_NEAR(x * 100, std::round(x * 100), 1e-9) << x;
        lowest = std::min(lowest, x), highest = std::max(highest, x);
    }
    // A twentieth of the range lies below 1.55 and another above 2.45, so 5000 evenly spread draws
    // practically cannot miss either part.
    EXPECT_LT(lowest, 1.55);
    EXPECT_GT(highest, 2.45);
    const RangeGenerator stepped(0.5, 2, 0.25);  // grid 0.5, 0.75, ..., 2
    for (int i = 0; i < 500; ++i) {
        const double x = one(stepped).as_f64();
        // Multiples of 0.25 are exact in binary, which permits an exact comparison here where the
        // two-decimal check above needs a tolerance.
        EXPECT_EQ(std::fmod(x, 0.25), 0.0) << x;
        EXPECT_TRUE(x >= 0.5 && x <= 2) << x;
    }
}

TEST(RangeGenerator, BoundsBeyondSixtyFourBitsSaturate) {
    const RangeGenerator g(-1e30, 1e30, std::nullopt);  // whole numbers: clamped to the signed 64-bit ends
    EXPECT_FALSE(g.decimal());
    EXPECT_EQ(g.min(), -9223372036854775808.0);
    // The largest signed 64-bit value, 2^63 - 1, has no exact double and rounds up to 2^63, hence
    // a limit that ends in 808 and not 807.
    EXPECT_EQ(g.max(), 9223372036854775808.0);
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(one(g).is_integer());
    // The second grid point would be 9.3e18, already past the clamped upper end near 9.223e18, so
    // only the start remains.
    const RangeGenerator top(9.2e18, 1e30, 1e17);
    for (int i = 0; i < 200; ++i) {
        const Value v = one(top);
        ASSERT_TRUE(v.is_u64());
        EXPECT_GE(v.as_u64(), 9200000000000000000ull);
    }
}

TEST(RangeGenerator, OverflowingDecimalsAreNull) {
    const RangeGenerator g(0.5, 1.7e308, std::nullopt);
    int nulls = 0;
    for (int i = 0; i < 200; ++i) {
        const Value v = one(g);
        ASSERT_TRUE(v.is_null() || v.is_f64());
        // The bool adds 1 for each null.
        nulls += v.is_null();
    }
    // Rounding to two decimals scales by 100 and overflows above about 1.8e306. Roughly 1 draw in
    // 100 stays below that, so about 2 of the 200 are finite and up to 9 are tolerated.
    EXPECT_GT(nulls, 190);  // all but draws below 1.8e306
}

// Three causes are told apart: min above max without a step, a span that is infinite or not a
// number, and a step whose sign points away from max.
TEST(RangeGenerator, BoundsWithoutAValueFailEveryValue) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double min, max;
        std::optional<double> step;
        std::string_view message;
    } cases[] = {
        {10, 5, std::nullopt, "Missing configuration: range_min 10 is above range_max 5"},
        {0.5, 0.25, std::nullopt, "Missing configuration: range_min 0.5 is above range_max 0.25"},
        {-inf, 5, std::nullopt, "Missing configuration: range from range_min -inf to range_max 5 has no finite span"},
        {0.5, inf, std::nullopt, "Missing configuration: range from range_min 0.5 to range_max inf has no finite span"},
        {std::nan(""), 1, std::nullopt,
         "Missing configuration: range from range_min nan to range_max 1 has no finite span"},
        {10, 0, 1, "Missing configuration: range_step 1 does not lead from range_min 10 to range_max 0"},
        {0, 10, -1, "Missing configuration: range_step -1 does not lead from range_min 0 to range_max 10"},
    };
    for (const Case& c : cases) {
        const RangeGenerator g(c.min, c.max, c.step);
        auto v = g.generate(new_generation_context("e"));
        ASSERT_FALSE(v.ok()) << c.message;
        EXPECT_EQ(v.error().message(), c.message);
    }
}

TEST(SequenceGenerator, CountsFromItsStartByItsStep) {
    struct Case {
        std::int64_t start, step;
        // Giving either text, even an empty one, turns the results into strings: start -1 with two
        // empty texts yields "-1" and "0". With both absent the results are numbers.
        std::optional<std::string> prefix, suffix;
        std::vector<Value> expected;
    } cases[] = {
        {1, 1, std::nullopt, std::nullopt, {Value::u64(1), Value::u64(2), Value::u64(3)}},
        {10, 5, std::nullopt, std::nullopt, {Value::u64(10), Value::u64(15), Value::u64(20)}},
        {0, -1, std::nullopt, std::nullopt, {Value::u64(0), Value::i64(-1), Value::i64(-2)}},
        {1, 1, "A-", std::nullopt, {Value::string("A-1"), Value::string("A-2")}},
        {1, 1, std::nullopt, "x", {Value::string("1x"), Value::string("2x")}},
        {-1, 1, "", "", {Value::string("-1"), Value::string("0")}},
        {std::numeric_limits<std::int64_t>::max(),
         1,
         "#",
         std::nullopt,
         {Value::string("#9223372036854775807"), Value::string("#-9223372036854775808")}},
        {std::numeric_limits<std::int64_t>::max(),
         1,
         std::nullopt,
         std::nullopt,
         {Value::i64(std::numeric_limits<std::int64_t>::max()), Value::i64(std::numeric_limits<std::int64_t>::min())}},
        {5,
         0,
         "a-rather-long-prefix-",
         "-and-a-suffix",
         {Value::string("a-rather-long-prefix-5-and-a-suffix"), Value::string("a-rather-long-prefix-5-and-a-suffix")}},
    };
    for (const Case& c : cases) {
        // A new generator per case, because the count continues from draw to draw and would
        // otherwise carry over. Past the largest signed value the count wraps to the smallest.
        const SequenceGenerator g(c.start, c.step, c.prefix, c.suffix);
        for (const Value& expected : c.expected) EXPECT_EQ(one(g), expected) << c.start << " step " << c.step;
    }
}

TEST(SequenceGenerator, EightThreadsNeitherLoseNorRepeatValues) {
    constexpr int kThreads = 8, kPerThread = 20000;
    const SequenceGenerator g(100, 3, std::nullopt, std::nullopt);
    // Sized before the threads start, and each thread appends only to its own entry, so no lock is
    // needed.
    std::vector<std::vector<std::int64_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index t is captured by value, since the loop variable changes while earlier threads
        // are still running.
        threads.emplace_back([&, t] {
            const GenerationContext ctx = new_generation_context("e");
            std::int64_t last = -1;
            for (int i = 0; i < kPerThread; ++i) {
                const std::int64_t n = static_cast<std::int64_t>(g.generate(ctx).value().as_u64());
                if (n <= last)
                    return;  // a thread sees the counter rise; a fall ends it early, caught by the count below
                last = n;
                seen[t].push_back(n);
            }
        });
    }
    // Joining comes before the results are read; until then the vectors may still be growing.
    for (auto& th : threads) th.join();
    std::vector<std::int64_t> all;
    for (const auto& part : seen) all.insert(all.end(), part.begin(), part.end());
    ASSERT_EQ(all.size(), std::size_t{kThreads} * kPerThread);
    std::sort(all.begin(), all.end());
    // After sorting, the values must be 100, 103 and so on up to 480097 for the 160000 draws. A
    // repeated value or a gap would shift an entry off this line.
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], 100 + 3 * static_cast<std::int64_t>(i));
}

TEST(UuidGenerator, VersionFourTexts) {
    const UuidGenerator g;
    const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<char> variants;
    std::set<std::string> seen;
    // More than one 4 KiB buffer of random bytes, so a refill is crossed.
    for (int i = 0; i < 1000; ++i) {
        const std::string text(one(g).as_string());
        ASSERT_TRUE(std::regex_match(text, shape)) << text;
        // Index 19 is the first character of the fourth group: 8, 4 and 4 digits plus three
        // hyphens come before it.
        variants.insert(text[19]);
        seen.insert(text);
    }
    // The two top bits of that digit are fixed and the two lower ones are random, so exactly these
    // four digits are possible and 1000 draws should show them all.
    EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
    EXPECT_EQ(seen.size(), 1000u);
}
