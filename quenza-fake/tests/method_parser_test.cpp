/*
 * Tests how a method text is resolved into a FakerMethod, without generating any values. The text
 * goes through resolve_faker_method, which returns either an error or a result holding the method
 * and an optional warning. The small builders create the expected methods, and the tables compare
 * them as whole objects. Three outcomes are kept apart: a known method with no warning, a known
 * method whose bad arguments are an error, and an unknown name that becomes Word with a warning.
 * The last test calls the argument readers on their own.
 */
#include "faker/method_parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quenza;
using namespace quenza::fake;
using K = FakerMethodKind;

namespace {

// A method with just its kind set. The builders below start from it and fill in only the fields
// their kind uses, so the comparisons also check that unrelated fields keep their defaults.
FakerMethod plain(K kind) { return FakerMethod::of(kind); }
FakerMethod number_between(std::int64_t lo, std::int64_t hi) {
    FakerMethod m = plain(K::NumberBetween);
    m.int_min = lo, m.int_max = hi;
    return m;
}
// Serves both float kinds. Precision comes last here although randomDouble takes it first in its
// text: "randomDouble(2, 10, 20)" is expected as lo 10, hi 20, precision 2. Float has no precision
// argument and keeps 0.
FakerMethod float_between(K kind, double lo, double hi, std::int64_t precision = 0) {
    FakerMethod m = plain(kind);
    m.float_min = lo, m.float_max = hi, m.precision = precision;
    return m;
}
// Order, duplicates and empty entries are part of the expected value; "listString(a,,a)" must keep
// all three.
FakerMethod list_string(std::vector<std::string> values) {
    FakerMethod m = plain(K::ListString);
    m.values = std::move(values);
    return m;
}
// The bounds are kept as text at this stage, so an empty or odd bound is not an error for the
// resolver.
FakerMethod date_between(std::string start, std::string end) {
    FakerMethod m = plain(K::DateBetween);
    m.start = std::move(start), m.end = std::move(end);
    return m;
}
// Used for the regex and constant kinds, which take everything between the parentheses as one text
// without splitting or trimming it.
FakerMethod with_text(K kind, std::string text) {
    FakerMethod m = plain(kind);
    m.text = std::move(text);
    return m;
}

}  // namespace

TEST(FakerMethodNames, EveryNameAndAliasResolvesToItsMethod) {
    // Names are listed mostly in lower case, the form in which they are matched. Several may lead
    // to one kind, and "freeemail" shares the Email kind.
    struct Case {
        std::string_view name;
        K kind;
    } cases[] = {
        {"firstname", K::FirstName},
        {"name.firstname", K::FirstName},
        {"lastname", K::LastName},
        {"name.lastname", K::LastName},
        {"fullname", K::FullName},
        {"name.name", K::FullName},
        {"name.fullname", K::FullName},
        {"nameprefix", K::NamePrefix},
        {"name.prefix", K::NamePrefix},
        {"namesuffix", K::NameSuffix},
        {"name.suffix", K::NameSuffix},
        {"city", K::City},
        {"address.city", K::City},
        {"state", K::State},
        {"address.state", K::State},
        {"stateabbr", K::StateAbbr},
        {"address.stateabbr", K::StateAbbr},
        {"country", K::Country},
        {"address.country", K::Country},
        {"countrycode", K::CountryCode},
        {"address.countrycode", K::CountryCode},
        {"streetname", K::StreetName},
        {"address.streetname", K::StreetName},
        {"streetaddress", K::StreetAddress},
        {"address.streetaddress", K::StreetAddress},
        {"postcode", K::PostCode},
        {"address.postcode", K::PostCode},
        {"zipcode", K::ZipCode},
        {"address.zipcode", K::ZipCode},
        {"latitude", K::Latitude},
        {"address.latitude", K::Latitude},
        {"longitude", K::Longitude},
        {"address.longitude", K::Longitude},
        {"email", K::Email},
        {"emailaddress", K::Email},
        {"internet.email", K::Email},
        {"internet.emailaddress", K::Email},
        {"freeemail", K::FreeEmail},
        {"internet.freeemail", K::FreeEmail},
        {"safeemail", K::SafeEmail},
        {"internet.safeemail", K::SafeEmail},
        {"username", K::Username},
        {"internet.username", K::Username},
        {"password", K::Password},
        {"internet.password", K::Password},
        {"domainname", K::DomainName},
        {"internet.domainname", K::DomainName},
        {"url", K::Url},
        {"internet.url", K::Url},
        {"ipv4", K::Ipv4},
        {"internet.ipv4", K::Ipv4},
        {"ipv6", K::Ipv6},
        {"internet.ipv6", K::Ipv6},
        {"macaddress", K::MacAddress},
        {"internet.macaddress", K::MacAddress},
        {"useragent", K::UserAgent},
        {"internet.useragent", K::UserAgent},
        {"companyname", K::CompanyName},
        {"company.name", K::CompanyName},
        {"company.companyname", K::CompanyName},
        {"companysuffix", K::CompanySuffix},
        {"company.suffix", K::CompanySuffix},
        {"industry", K::Industry},
        {"company.industry", K::Industry},
        {"buzzword", K::Buzzword},
        {"company.buzzword", K::Buzzword},
        {"catchphrase", K::CatchPhrase},
        {"company.catchphrase", K::CatchPhrase},
        {"department", K::Department},
        {"commerce.department", K::Department},
        {"productname", K::ProductName},
        {"commerce.productname", K::ProductName},
        {"material", K::Material},
        {"commerce.material", K::Material},
        {"commerce.productmaterial", K::Material},
        {"productadjective", K::ProductAdjective},
        {"commerce.productadjective", K::ProductAdjective},
        {"phone", K::PhoneNumber},
        {"phonenumber", K::PhoneNumber},
        {"phone.phonenumber", K::PhoneNumber},
        {"cell", K::CellNumber},
        {"cellnumber", K::CellNumber},
        {"phone.cellnumber", K::CellNumber},
        {"word", K::Word},
        {"lorem.word", K::Word},
        {"words", K::Words},
        {"lorem.words", K::Words},
        {"sentence", K::Sentence},
        {"lorem.sentence", K::Sentence},
        {"sentences", K::Sentences},
        {"lorem.sentences", K::Sentences},
        {"paragraph", K::Paragraph},
        {"lorem.paragraph", K::Paragraph},
        {"paragraphs", K::Paragraphs},
        {"lorem.paragraphs", K::Paragraphs},
        {"digit", K::Digit},
        {"number.digit", K::Digit},
        {"bool", K::Bool},
        {"boolean", K::Bool},
        {"date", K::Date},
        {"date.random", K::Date},
        {"time", K::Time},
        {"datetime", K::DateTime},
        {"uuid", K::Uuid},
        {"hexcolor", K::HexColor},
        {"color.hexcolor", K::HexColor},
        {"rgbcolor", K::RgbColor},
        {"color.rgbcolor", K::RgbColor},
        {"location", K::Location},
        {"geo.location", K::Location},
        {"address.location", K::Location},
        {"objectid", K::ObjectId},
        {"mongo.objectid", K::ObjectId},
        {"mongodb.objectid", K::ObjectId},
        {"timestamp", K::Timestamp},
        {"unix.timestamp", K::Timestamp},
        {"isodatetime", K::IsoDateTime},
        {"datetime.iso", K::IsoDateTime},
        {"faker.date_time_iso8601", K::IsoDateTime},
        {"fulladdress", K::FullAddress},
        {"address.fulladdress", K::FullAddress},
        {"birthday", K::Birthday},
        {"date.birthday", K::Birthday},
        // Matching is on the lower-cased text.
        {"FirstName", K::FirstName},
        {"NAME.FIRSTNAME", K::FirstName},
        {"Internet.EmailAddress", K::Email},
        // The Kelvin sign lower-cases to an ASCII k.
        {"fa\u212Aer.date_time_iso8601", K::IsoDateTime},
    };
    for (const Case& c : cases) {
        auto r = resolve_faker_method(c.name);
        ASSERT_TRUE(r.ok()) << c.name;
        // Equality with a plain method also shows that a name without arguments leaves the
        // argument fields untouched.
        EXPECT_EQ(r->method, plain(c.kind)) << c.name;
        // Needed for "word" and "lorem.word" above all: an unknown name also resolves to Word, and
        // only the missing warning proves that the name was recognised.
        EXPECT_FALSE(r->warning) << c.name;
    }
}

// Only the name is matched without regard to case; the argument text keeps its own, so REGEX works
// while a pattern such as [A-Z]{3} stays as written. The argument runs from the first opening to
// the last closing parenthesis: "regex(\d{2}(x))" keeps its inner pair, and text after the last
// one is ignored.
TEST(FakerMethodNames, ArgumentsAreReadIntoTheMethod) {
    struct Case {
        std::string_view text;
        // Numbers may carry labels, and what follows the last colon is read, so "x: y: -3" gives
        // -3. For lists, a "String:" at the very front is removed first, then the text is split at
        // commas, each piece is trimmed, and a prefix on a piece is removed last. That order is
        // why "String: a, b" gives "a" while the later piece "String: b" keeps its space as " b".
        // Empty parentheses give one empty entry, not an empty list.
        FakerMethod method;
    } cases[] = {
        {"numberBetween(1, 100)", number_between(1, 100)},
        {"number.numberBetween(-5,+7)", number_between(-5, 7)},
        {"numberBetween(a:1, b:9)", number_between(1, 9)},
        // Unicode white space around a piece is trimmed too.
        {"numberBetween(\u00A01,\u30002\u2003)", number_between(1, 2)},
        {"numberBetween(x: y: -3 , 9223372036854775807)", number_between(-3, 9223372036854775807)},
        {"float(0, 1e3)", float_between(K::Float, 0.0, 1000.0)},
        {"number.float(.5, 2.)", float_between(K::Float, 0.5, 2.0)},
        {"float(-1E-2, 1e400)", float_between(K::Float, -0.01, std::numeric_limits<double>::infinity())},
        {"float(-INF, Infinity)",
         float_between(K::Float, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity())},
        {"randomDouble(2, 10, 20)", float_between(K::RandomDouble, 10.0, 20.0, 2)},
        {"number.randomDouble(-1, 0, 100)", float_between(K::RandomDouble, 0.0, 100.0, -1)},
        {"date.between(2020-01-01, 2024-12-31)", date_between("2020-01-01", "2024-12-31")},
        {"date.range(String:2020, String: 2021)", date_between("2020", " 2021")},
        {"dateBetween(,)", date_between("", "")},
        {"listString(red, green , blue)", list_string({"red", "green", "blue"})},
        {"list.string(String:a, String: b)", list_string({"a", " b"})},
        {"listString(String: a, b)", list_string({"a", "b"})},
        {"listString()", list_string({""})},
        {"listString(a,,a)", list_string({"a", "", "a"})},
        {"regex(String:[A-Z]{3})", with_text(K::Regex, "[A-Z]{3}")},
        {"regex(\\d{2}(x))", with_text(K::Regex, "\\d{2}(x)")},
        {"REGEX( a )", with_text(K::Regex, " a ")},
        {"constant( x )", with_text(K::ConstantString, " x ")},
        {"constant.string(String:)", with_text(K::ConstantString, "")},
        {"constant(a, b) trailing text", with_text(K::ConstantString, "a, b")},
    };
    for (const Case& c : cases) {
        auto r = resolve_faker_method(c.text);
        // The streamed part is evaluated only when the check fails, so error() is not called on a
        // successful result.
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
        // Infinite bounds can be compared this way because infinity equals itself. NaN does not,
        // so it is tested separately with isnan below.
        EXPECT_EQ(r->method, c.method) << c.text;
        EXPECT_FALSE(r->warning) << c.text;
    }
}

// A known method with unusable arguments is refused and does not fall back to Word. Wrong counts
// quote the whole argument text, while unreadable numbers quote just the trimmed piece, label
// included.
TEST(FakerMethodNames, BadArgumentsAreRefusedWithTheirTexts) {
    struct Case {
        std::string_view text;
        // Empty parentheses count as one empty argument, hence "got 1" for "numberBetween()". An
        // integer beyond 64 bits is refused, unlike an oversized float, which becomes infinity. In
        // "a)b(c" the only closing parenthesis stands before the opening one, so it is reported as
        // missing.
        std::string_view message;
    } cases[] = {
        {"numberBetween(1,100,5)", "Invalid pattern: Expected 2 arguments, got 3: 1,100,5"},
        {"numberBetween(1)", "Invalid pattern: Expected 2 arguments, got 1: 1"},
        {"numberBetween()", "Invalid pattern: Expected 2 arguments, got 1: "},
        {"numberBetween(1.5, 3)", "Invalid pattern: Invalid integer: 1.5"},
        {"numberBetween(1, 1 000)", "Invalid pattern: Invalid integer: 1 000"},
        {"numberBetween(1, 9223372036854775808)", "Invalid pattern: Invalid integer: 9223372036854775808"},
        {"numberBetween(+-1, 2)", "Invalid pattern: Invalid integer: +-1"},
        {"numberBetween(1, a:)", "Invalid pattern: Invalid integer: a:"},
        {"float(a, 2)", "Invalid pattern: Invalid float: a"},
        {"float(1, 0x10)", "Invalid pattern: Invalid float: 0x10"},
        {"float(1, 1e)", "Invalid pattern: Invalid float: 1e"},
        {"float(1, .)", "Invalid pattern: Invalid float: ."},
        {"float(1,2,3)", "Invalid pattern: Expected 2 arguments, got 3: 1,2,3"},
        {"randomDouble(2, 1.5, 3)", "Invalid pattern: Invalid integer: 1.5"},
        {"randomDouble(2, 10)",
         "Invalid pattern: randomDouble expects 3 arguments (precision, min, max), got 2: 2, 10"},
        {"date.between(2020)", "Invalid pattern: Expected 2 date arguments: 2020"},
        {"numberBetween(1, 2", "Invalid pattern: Missing closing parenthesis in: numberBetween(1, 2"},
        {"a)b(c", "Invalid pattern: Missing closing parenthesis in: a)b(c"},
    };
    for (const Case& c : cases) {
        auto r = resolve_faker_method(c.text);
        // Asserted first, because error() is read in the checks that follow.
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().kind, GeneratorError::Kind::InvalidPattern) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
}

// Falling back still counts as success, so a caller learns of the replacement only through the
// warning.
TEST(FakerMethodNames, UnknownNamesFallBackToWordWithAWarning) {
    struct Case {
        // Names are not trimmed, so a leading space makes a known name unknown. Parentheses decide
        // which table is consulted: "numberBetween" without them and "firstName()" with them are
        // both unknown, and the wording of the warning differs between the two. The quoted text
        // keeps its original case and spacing.
        std::string_view text;
        std::string_view warning;
    } cases[] = {
        {" firstName", "Warning: Unknown faker method ' firstName', using lorem.word"},
        {"nosuchmethod", "Warning: Unknown faker method 'nosuchmethod', using lorem.word"},
        {"numberBetween", "Warning: Unknown faker method 'numberBetween', using lorem.word"},
        {"", "Warning: Unknown faker method '', using lorem.word"},
        {"Ünïcode", "Warning: Unknown faker method 'Ünïcode', using lorem.word"},
        {"foo(1)", "Warning: Unknown parameterized method 'foo(1)', using lorem.word"},
        {"firstName()", "Warning: Unknown parameterized method 'firstName()', using lorem.word"},
        {" regex(x)", "Warning: Unknown parameterized method ' regex(x)', using lorem.word"},
    };
    for (const Case& c : cases) {
        auto r = resolve_faker_method(c.text);
        ASSERT_TRUE(r.ok()) << c.text;
        EXPECT_EQ(r->method, plain(K::Word)) << c.text;
        // Asserted so that the warning exists before it is dereferenced in the next check.
        ASSERT_TRUE(r->warning) << c.text;
        EXPECT_EQ(*r->warning, c.warning);
    }
}

// Calls the readers directly for edge cases at the limits of the number types and for the exact
// extent of the prefix removal.
TEST(FakerArgumentReaders, ReadNumbersAfterAnyLabel) {
    // The magnitude of the smallest value is one more than the largest positive value, so a reader
    // that parsed the digits as positive and negated them afterwards would overflow here.
    EXPECT_EQ(*parse_integer_arg("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    // Everything up to the last colon is dropped, and so is the space after it.
    EXPECT_EQ(*parse_integer_arg("min: max: 42"), 42);
    EXPECT_EQ(*parse_integer_arg("+0"), 0);
    // An empty text is an error and is not read as 0; the same holds for a sign without digits.
    EXPECT_FALSE(parse_integer_arg("").ok());
    EXPECT_FALSE(parse_integer_arg("-").ok());
    EXPECT_EQ(*parse_float_arg("x:2.5e-1"), 0.25);
    EXPECT_EQ(*parse_float_arg("-Inf"), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(*parse_float_arg("NaN")));
    // A number too small for a double becomes 0 without an error, the counterpart of 1e400
    // becoming infinity.
    EXPECT_EQ(*parse_float_arg("1e-400"), 0.0);
    // Only one prefix is removed, so a value that itself begins with "String:" can be written by
    // doubling it.
    EXPECT_EQ(strip_string_prefix("String:String:a"), "String:a");
    // The prefix is case-sensitive and must stand at the very start; with a space before it, the
    // text comes back unchanged.
    EXPECT_EQ(strip_string_prefix("string:a"), "string:a");
    EXPECT_EQ(strip_string_prefix(" String:a"), " String:a");
}
