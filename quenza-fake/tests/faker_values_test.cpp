/*
 * Checks the values that faker generators produce, one method string at a time, through the same
 * configuration path a caller would use. A method string goes into a GeneratorConfig,
 * create_generator turns it into a shared generator, and the tests draw from that generator many
 * times in a loop. Text results are matched against regular expressions built partly from the word
 * lists, while numbers are checked for kind, bounds, grid and reach. Arguments that parse but
 * allow no value are expected to fail at generation, not at creation. The tests share no state,
 * and since draws are random they rely on counts large enough to make a chance failure negligible.
 */
#include "faker/faker_values.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <set>

#include "faker/words.hpp"
#include "quenza-fake/generator.hpp"

using namespace quenza;
using namespace quenza::fake;
using json::Value;

namespace {

// Asserts that creation succeeds for any method string passed in, including those whose arguments
// later make generation fail. The method name is attached to the failure message.
SharedValueGenerator faker(std::string_view method) {
    GeneratorConfig config;
    config.generator_type = GeneratorType::Faker;
    config.params.faker_method = std::string(method);
    auto g = create_generator(config);
    EXPECT_TRUE(g.ok()) << method;
    return std::move(g).value();
}

// Draws one value with a new context. A failed draw is recorded as a test failure here, and a
// default Value is returned so that the caller's loop can go on to its own checks.
Value one(const SharedValueGenerator& g) {
    auto v = g->generate(new_generation_context("e"));
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().message());
    return v.ok() ? std::move(v).value() : Value();
}

// Taking the array by reference lets N be deduced, so a list can grow or shrink without a count
// being passed along.
template <std::size_t N>
bool in_list(std::string_view s, const std::string_view (&list)[N]) {
    return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

// Builds an alternation of the entries of a word list, escaped for a regular expression.
template <class List>
std::string alternatives(const List& list) {
    // The non-capturing group keeps the alternation together when other pieces are joined on;
    // without it, "a|b" followed by " c" would read as "a" or "b c".
    std::string out = "(?:";
    for (std::string_view w : list) {
        // The opening "(?:" has three characters, so a longer string means an entry was already
        // written and a separator is due. The entries "ab" and "c.d" give "(?:ab|c\.d)".
        if (out.size() > 3) out += '|';
        for (char c : w) {
            // A dot in an entry would otherwise match any character and let wrong texts through.
            if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
            out += c;
        }
    }
    return out + ")";
}

}  // namespace

// The patterns carry no anchors because regex_match has to consume the whole text; a regex_search
// in its place would accept stray characters at either end.
TEST(FakerValues, TextMethodsHaveTheirFormats) {
    const std::string first = alternatives(words::kFirstNames);
    const std::string last = alternatives(words::kLastNames);
    const std::string street = alternatives(words::kStreetNames) + " " + alternatives(words::kStreetSuffixes);
    const std::string lorem = "[a-z]+";
    // One capitalised word and three to nine more make four to ten words, closed by a full stop.
    const std::string sentence = "[A-Z][a-z]*( [a-z]+){3,9}\\.";
    // The first sentence plus two to five others allows three to six sentences in a paragraph.
    const std::string paragraph = sentence + "( " + sentence + "){2,5}";
    // Four layouts are accepted: (234) 567-8901, 1-234-567-8901, 234-567-8901 and 234.567.8901. In
    // each of them the three-digit group at the front starts with 1 to 9.
    const std::string phone_base =
        "(\\([1-9]\\d\\d\\) "
        "\\d{3}-\\d{4}|1-[1-9]\\d\\d-\\d{3}-\\d{4}|[1-9]\\d\\d-\\d{3}-\\d{4}|[1-9]\\d\\d\\.\\d{3}\\.\\d{4})";
    // The optional tail is either more letters, with or without a dot or underscore before them,
    // or a number from 1 to 9999 without a leading zero.
    const std::string user = "[a-z]+([._]?[a-z]+|[1-9]\\d{0,3})?";
    // Matches 0 to 255 without leading zeros, so 7 passes while 007 and 256 do not. The IPv4 and
    // RGB shapes both use it.
    const std::string byte = "(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)";
    // Years run from 2000 to 2025. Days stop at 28, which exists in every month, so no month
    // length has to be considered.
    const std::string date = "20(0\\d|1\\d|2[0-5])-(0[1-9]|1[0-2])-(0[1-9]|1\\d|2[0-8])";
    const std::string clock = "([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d";
    const std::string zip = "\\d{3,5}";
    struct Case {
        std::string_view method;
        std::string shape;
    } cases[] = {
        {"firstName", first},
        {"lastName", last},
        {"fullName", first + " " + last},
        {"namePrefix", "(Mr\\.|Mrs\\.|Ms\\.|Miss|Dr\\.) " + first + " " + last},
        {"nameSuffix", "(Jr\\.|Sr\\.|I|II|III|IV|V|MD|DDS|PhD|DVM)"},
        {"city", alternatives(words::kCities)},
        {"state", alternatives(words::kStates)},
        {"stateAbbr", "[A-Z]{2}"},
        {"country", alternatives(words::kCountries)},
        {"countryCode", "[A-Z]{2}"},
        {"streetName", street},
        {"streetAddress", street},
        {"postCode", "\\d{5}(-\\d{4})?"},
        {"zipCode", zip},
        {"email", user + "@" + alternatives(words::kFreeEmailDomains)},
        {"freeEmail", user + "@" + alternatives(words::kFreeEmailDomains)},
        {"safeEmail", "[a-z]+@example\\.(com|net|org)"},
        {"username", user},
        {"password", "[0-9A-Za-z]{8,15}"},
        {"domainName", "[a-z]+(-[a-z]+)?\\.(com|biz|info|name|net|org|io|co)"},
        {"url", "https://" + alternatives(words::kFreeEmailDomains)},
        {"ipv4", byte + "\\." + byte + "\\." + byte + "\\." + byte},
        {"ipv6", "(0|[1-9A-F][0-9A-F]{0,3})(:(0|[1-9A-F][0-9A-F]{0,3})){7}"},
        {"macAddress", "[0-9a-f]{2}(:[0-9a-f]{2}){5}"},
        {"userAgent", alternatives(words::kUserAgents)},
        {"companyName", last + "( (Inc|and Sons|LLC|Group)|-" + last + "|, " + last + " and " + last + ")"},
        {"companySuffix", "(Inc|and Sons|LLC|Group)"},
        {"industry", alternatives(words::kIndustries)},
        {"buzzword", alternatives(words::kBuzzwords)},
        {"catchPhrase", alternatives(words::kCatchPhraseAdjectives) + " " +
                            alternatives(words::kCatchPhraseDescriptors) + " " +
                            alternatives(words::kCatchPhraseNouns)},
        {"department", alternatives(words::kDepartments)},
        {"productName", alternatives(words::kProductNameAdjectives) + " " + alternatives(words::kProductNameMaterials) +
                            " " + alternatives(words::kProducts)},
        {"material", alternatives(words::kMaterials)},
        {"productAdjective", alternatives(words::kProductAdjectives)},
        {"phoneNumber", phone_base + "( x\\d{3,5})?"},
        {"cellNumber", phone_base},
        {"word", alternatives(words::kLoremWords)},
        {"words", lorem + "( " + lorem + "){2,4}"},
        {"sentence", sentence},
        {"sentences", sentence + "( " + sentence + "){1,2}"},
        {"paragraph", paragraph},
        {"paragraphs", paragraph + "(\n\n" + paragraph + "){1,2}"},
        {"date", date},
        {"time", clock},
        {"dateTime", date + "T" + clock + "Z"},
        {"isoDateTime", "202[0-5]-(0[1-9]|1[0-2])-(0[1-9]|1\\d|2[0-8])T" + clock + "\\.\\d{3}Z"},
        {"uuid", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"},
        {"hexColor", "#[0-9A-F]{6}"},
        {"rgbColor", "rgb\\(" + byte + ", " + byte + ", " + byte + "\\)"},
        {"objectId", "[0-9a-f]{24}"},
        {"fullAddress", zip + " " + street + ", " + alternatives(words::kCities) + ", [A-Z]{2} " + zip},
        {"birthday", "(19|20)\\d\\d-(0[1-9]|1[0-2])-(0[1-9]|[12]\\d|3[01])"},
        {"regex([A-Z]{2}-\\d{3})", "[A-Z]{2}-\\d{3}"},
        {"constant( x )", " x "},
        {"constant(String:)", ""},
        {"listString(a)", "a"},
        {"date.between(2021, 2021)", "2021-(0[1-9]|1[0-2])-(0[1-9]|1\\d|2[0-8])"},
        {"date.between(-005, +010)", "(-00[1-5]|000\\d|0010)-\\d\\d-\\d\\d"},
    };
    // Each case draws 300 values, because a single draw would exercise only one branch of a shape
    // with several alternatives. The ASSERT macros leave the test at the first mismatch, so later
    // cases are not run after a failure.
    for (const Case& c : cases) {
        const SharedValueGenerator g = faker(c.method);
        // Compiled once per case, since building a std::regex from a long word list costs far more
        // than reusing it.
        const std::regex shape(c.shape);
        for (int i = 0; i < 300; ++i) {
            const Value v = one(g);
            ASSERT_TRUE(v.is_string()) << c.method;
            ASSERT_TRUE(std::regex_match(std::string(v.as_string()), shape)) << c.method << " gave " << v.as_string();
        }
    }
}

// The format test accepts any two capitals for these methods, so membership in the actual lists is
// checked here.
TEST(FakerValues, StateAbbreviationsAndCountryCodesComeFromTheirLists) {
    const SharedValueGenerator abbr = faker("stateAbbr"), code = faker("countryCode");
    for (int i = 0; i < 500; ++i) {
        EXPECT_TRUE(in_list(one(abbr).as_string(), words::kStateAbbrs));
        EXPECT_TRUE(in_list(one(code).as_string(), words::kCountryCodes));
    }
}

TEST(FakerValues, NumbersStayInTheirBounds) {
    struct Case {
        std::string_view method;
        json::Kind kind;
        // Both ends are inclusive. An exclusive upper end is written as the nearest double below
        // it, so nextafter(90.0, 0.0) rejects 90 itself.
        double lo, hi;
        double grid;  // every value is a multiple of this (0: no grid)
    } cases[] = {
        {"latitude", json::Kind::F64, -90.0, std::nextafter(90.0, 0.0), 0},
        {"longitude", json::Kind::F64, -180.0, std::nextafter(180.0, 0.0), 0},
        {"digit", json::Kind::U64, 0, 9, 1},
        {"timestamp", json::Kind::U64, 1577836800, 1893456000, 1},
        {"numberBetween(5, 5)", json::Kind::U64, 5, 5, 1},
        {"numberBetween(-3, 3)", json::Kind::I64, -3, 3, 1},
        {"float(1, 1)", json::Kind::F64, 1, 1, 0},
        {"float(-1, 1)", json::Kind::F64, -1, 1, 0.01},
        {"randomDouble(0, 1, 10)", json::Kind::F64, 1, 10, 1},
        {"randomDouble(-1, 0, 100)", json::Kind::F64, 0, 100, 10},
        {"randomDouble(3, 0, 1)", json::Kind::F64, 0, 1, 0.001},
    };
    for (const Case& c : cases) {
        const SharedValueGenerator g = faker(c.method);
        for (int i = 0; i < 2000; ++i) {
            const Value v = one(g);
            ASSERT_TRUE(v.is_number()) << c.method;
            // Signed kinds are only for negative values; both integer kinds are accepted for whole numbers.
            if (c.kind == json::Kind::F64) ASSERT_TRUE(v.is_f64()) << c.method;
            else ASSERT_TRUE(v.is_integer()) << c.method;
            // Converting to double lets one comparison serve integers and floats; the whole
            // numbers in this table are small enough to convert exactly.
            const double x = v.to_f64();
            ASSERT_GE(x, c.lo) << c.method;
            ASSERT_LE(x, c.hi) << c.method;
            // Precisions 0, -1 and 3 of randomDouble give grids of 1, 10 and 0.001. The quotient
            // is compared with a tolerance because steps such as 0.01 have no exact binary form.
            if (c.grid != 0) {
                const double steps = x / c.grid;
                ASSERT_NEAR(steps, std::round(steps), 1e-6) << c.method << " gave " << x;
            }
        }
    }
}

// Comparing whole sets catches both faults at once: a value outside the range adds an entry, and
// an end that is never drawn leaves one out.
TEST(FakerValues, WholeNumberRangesReachBothEnds) {
    struct Case {
        std::string_view method;
        // Values are held as doubles, so neighbours near the 64-bit limits merge:
        // -9223372036854775808 and -9223372036854775807 convert to the same double, which is why
        // that case expects a single entry.
        std::set<double> expected;
    } cases[] = {
        {"digit", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"numberBetween(-2, 2)", {-2, -1, 0, 1, 2}},
        {"randomDouble(0, 1, 4)", {1, 2, 3, 4}},
        {"numberBetween(-9223372036854775808, -9223372036854775807)", {-9223372036854775808.0}},
    };
    for (const Case& c : cases) {
        const SharedValueGenerator g = faker(c.method);
        std::set<double> seen;
        for (int i = 0; i < 2000; ++i) seen.insert(one(g).to_f64());
        EXPECT_EQ(seen, c.expected) << c.method;
    }
    // The full signed range is drawable without overflow.
    const SharedValueGenerator full = faker("numberBetween(-9223372036854775808, 9223372036854775807)");
    // The range holds 2^64 values, one more than an unsigned 64-bit count can express. Any signed
    // 64-bit integer is in range, so only the kind is left to check.
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(one(full).is_integer());
}

TEST(FakerValues, BooleansAndLocationsHaveTheirTypes) {
    const SharedValueGenerator boolean = faker("bool"), location = faker("location");
    std::set<bool> seen;
    for (int i = 0; i < 200; ++i) {
        const Value b = one(boolean);
        ASSERT_TRUE(b.is_bool());
        seen.insert(b.as_bool());
        const Value loc = one(location);
        ASSERT_TRUE(loc.is_array());
        // The size is asserted before the elements are indexed below.
        ASSERT_EQ(loc.as_array().size(), 2u);
        // The pair is ordered latitude first, then longitude.
        const double lat = loc.as_array()[0].as_f64(), lon = loc.as_array()[1].as_f64();
        EXPECT_TRUE(loc.as_array()[0].is_f64() && loc.as_array()[1].is_f64());
        EXPECT_TRUE(lat >= -90 && lat < 90 && lon >= -180 && lon < 180);
    }
    // Both true and false must have turned up among the 200 draws.
    EXPECT_EQ(seen.size(), 2u);
}

TEST(FakerValues, ParagraphsAreSeparatedByOneEmptyLine) {
    const SharedValueGenerator g = faker("paragraphs");
    std::set<std::size_t> breaks;
    for (int i = 0; i < 200; ++i) {
        const std::string text(one(g).as_string());
        std::size_t count = 0;
        // The search resumes two characters on, past the whole break, so that a run of newlines is
        // not counted twice through overlapping matches.
        for (std::size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at + 2)) ++count;
        EXPECT_EQ(text.find("\n\n\n"), std::string::npos);
        breaks.insert(count);
    }
    // One or two breaks mean two or three paragraphs, and both counts have to occur.
    EXPECT_EQ(breaks, (std::set<std::size_t>{1, 2}));
}

TEST(FakerValues, BirthdaysAreEighteenToEightyOneYearsBack) {
    using namespace std::chrono;
    const SharedValueGenerator g = faker("birthday");
    // Read once before the draws. If midnight passes during the loop, the generator's day is one
    // ahead of this one and a birthday can look a day too recent.
    const sys_days today = floor<days>(system_clock::now());
    for (int i = 0; i < 500; ++i) {
        const std::string text(one(g).as_string());
        // The fields sit at fixed positions in YYYY-MM-DD: year at 0, month at 5, day at 8.
        const int y = std::stoi(text.substr(0, 4));
        const unsigned m = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
        const unsigned d = static_cast<unsigned>(std::stoi(text.substr(8, 2)));
        const year_month_day ymd{year{y}, month{m}, day{d}};
        // A year_month_day accepts impossible dates such as 02-30, so validity is asserted before
        // the conversion to days.
        ASSERT_TRUE(ymd.ok()) << text;
        const auto back = (today - sys_days{ymd}).count();
        // Age 18..80 years of 365 days, plus 0..364 extra days; the clock may pass midnight once.
        EXPECT_GE(back, 18 * 365 - 1) << text;
        // With the bound above, the accepted distance runs from 6569 to 29565 days.
        EXPECT_LE(back, 80 * 365 + 364 + 1) << text;
    }
}

TEST(FakerValues, DateBoundYears) {
    struct Case {
        std::string_view bound;
        std::int64_t year;
    } cases[] = {
        {"2020-06-15", 2020}, {"2020", 2020}, {"+202", 202}, {"-100x", -100}, {"abcd", 7},
        {"202", 7},           {"20 0", 7},    {"+-12", 7},   {"----", 7},     {"20é", 7},
    };
    // The 7 is the fallback year. The first four bytes must form a whole number, with a sign
    // allowed: "+202" gives 202 and "-100x" gives -100, while "202" is too short and falls back.
    for (const Case& c : cases) EXPECT_EQ(date_bound_year(c.bound, 7), c.year) << c.bound;
    // An unreadable start bound falls back to 2000, so with an end of 2001 exactly two years are
    // possible.
    const SharedValueGenerator g = faker("date.between(abcd, 2001)");
    std::set<std::string> years;
    for (int i = 0; i < 300; ++i) years.insert(std::string(one(g).as_string().substr(0, 4)));
    EXPECT_EQ(years, (std::set<std::string>{"2000", "2001"}));
}

TEST(FakerValues, ArgumentsWithoutAPossibleValueFailEveryValue) {
    struct Case {
        std::string_view method;
        std::string_view message;
    } cases[] = {
        {"numberBetween(10, 5)", "Invalid pattern: numberBetween min 10 is above max 5"},
        {"float(2, 1)", "Invalid pattern: float min 2 is above max 1"},
        {"float(-inf, 1)", "Invalid pattern: float from -inf to 1 has no finite span"},
        {"float(nan, 1)", "Invalid pattern: float from nan to 1 has no finite span"},
        {"float(-1e308, 1e308)", "Invalid pattern: float from -1e+308 to 1e+308 has no finite span"},
        {"randomDouble(2, 20, 10)", "Invalid pattern: randomDouble min 20 is above max 10"},
        {"date.between(2024, 2020)", "Invalid pattern: date.between end year 2020 is before start year 2024"},
        {"date.between(2026, x)", "Invalid pattern: date.between end year 2025 is before start year 2026"},
    };
    for (const Case& c : cases) {
        // Creation still succeeds for these arguments; the error comes from generate.
        const SharedValueGenerator g = faker(c.method);
        auto v = g->generate(new_generation_context("e"));
        ASSERT_FALSE(v.ok()) << c.method;
        EXPECT_EQ(v.error().kind, GeneratorError::Kind::InvalidPattern);
        EXPECT_EQ(v.error().message(), c.message);
    }
}

TEST(FakerValues, ResultsWithoutAFiniteValueAreNull) {
    // Rounding overflows to infinity (or 0/0 with a huge negative precision); JSON has no such number.
    for (std::string_view method : {"float(1e307, 1.7e308)", "randomDouble(400, 1, 2)", "randomDouble(-400, 1, 2)"}) {
        const SharedValueGenerator g = faker(method);
        // For the float case even the lowest draw, 1e307, passes the largest double, about
        // 1.8e308, once it is scaled by 100 for two decimals. No draw can therefore be finite.
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(one(g).is_null()) << method;
    }
    // Only the low 32 bits of the precision count: 4294967298 reads as 2.
    const SharedValueGenerator g = faker("randomDouble(4294967298, 0, 1)");
    for (int i = 0; i < 200; ++i) {
        const double x = one(g).as_f64();
        // 4294967298 is 2^32 + 2, so its low 32 bits leave a precision of 2 and x * 100 must be a
        // whole number up to rounding error.
        EXPECT_NEAR(x * 100, std::round(x * 100), 1e-9) << x;
    }
}

TEST(FakerValues, UuidsAreFreshEveryTime) {
    const SharedValueGenerator g = faker("uuid");
    std::set<std::string> seen;
    for (int i = 0; i < 5000; ++i) seen.insert(std::string(one(g).as_string()));
    EXPECT_EQ(seen.size(), 5000u);
}
