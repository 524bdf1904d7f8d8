/*
 * Turns text such as "numberBetween(1, 10)" into a FakerMethod holding a kind and its arguments.
 * resolve_faker_method looks for the first "(": text without one is searched in kPlainNames, text
 * with one in kParameterizedNames. For a parameterized name, read_arguments then cuts up the
 * argument text and passes the pieces to the parse functions. An unknown name is no error and
 * yields Word with a warning, while a missing ")" or an unreadable argument stops with an
 * InvalidPattern error. The string views handed between the helpers point into the caller's text,
 * which must stay alive until the call returns.
 */
#include "faker/method_parser.hpp"

#include <clocale>
#include <cstdlib>
#include <charconv>
#include <locale.h>

#include <fmt/format.h>

#include "quenza-model/utf8.hpp"
#include "quenza-model/ascii.hpp"

namespace quenza::fake {
namespace {

using K = FakerMethodKind;

// One accepted spelling of a method; several entries may share a kind. The name must be written in
// lower case, because lookup lowers only the text it searches for and then compares exactly: an
// entry "firstName" would never be found.
struct NameEntry {
    std::string_view name;
    FakerMethodKind kind;
};

// Names written without parentheses.
constexpr NameEntry kPlainNames[] = {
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
};

// Names written as name(arguments).
constexpr NameEntry kParameterizedNames[] = {
    {"numberbetween", K::NumberBetween},
    {"number.numberbetween", K::NumberBetween},
    {"float", K::Float},
    {"number.float", K::Float},
    {"randomdouble", K::RandomDouble},
    {"number.randomdouble", K::RandomDouble},
    {"liststring", K::ListString},
    {"list.string", K::ListString},
    {"date.range", K::DateBetween},
    {"datebetween", K::DateBetween},
    {"date.between", K::DateBetween},
    {"regex", K::Regex},
    {"constant", K::ConstantString},
    {"constant.string", K::ConstantString},
};

// Matched exactly, letter case included, unlike the method names: "string:a" keeps its label as
// part of the value.
constexpr std::string_view kStringLabel = "String:";

// The lower-cased form of `text` for matching against the (ASCII) names, or
// nothing when its lower case holds a non-ASCII character and so cannot match.
// Of all non-ASCII characters only the Kelvin sign lower-cases to ASCII ("k").
std::optional<std::string> lower_for_match(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : utf8::decode(text)) {
        // Only A to Z are shifted, so digits, points and underscores pass through the next branch
        // unchanged and "Name.FirstName" becomes "name.firstname".
        if (c >= U'A' && c <= U'Z') {
            out.push_back(static_cast<char>(c - U'A' + U'a'));
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c == 0x212A) {
            out.push_back('k');
        } else {
            // One such character settles the whole text: "café" matches no entry, and the caller
            // falls back to Word.
            return std::nullopt;
        }
    }
    return out;
}

// Scans the table from the top and returns the first entry equal to the lowered text; N is
// deduced, so a table can grow without a count to update. The text is not trimmed, so " city" with
// its leading space is not found.
template <std::size_t N>
std::optional<FakerMethodKind> lookup(const NameEntry (&table)[N], std::string_view text) {
    const std::optional<std::string> lowered = lower_for_match(text);
    if (!lowered) return std::nullopt;
    for (const NameEntry& e : table)
        if (e.name == *lowered) return e.kind;
    return std::nullopt;
}

// Returns one piece more than there are commas, empty pieces included: "a,,b" gives "a", "" and
// "b", and an empty text gives one empty piece. The argument counts checked in read_arguments rest
// on this. There is no quoting or escaping, so a comma inside a value splits it.
std::vector<std::string_view> split_commas(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// Trims each view in place after the split, so the number of pieces stays the same even when one
// holds nothing but white space.
std::vector<std::string_view> split_trimmed(std::string_view text) {
    std::vector<std::string_view> pieces = split_commas(text);
    for (std::string_view& p : pieces) p = utf8::trim_white_space(p);
    return pieces;
}

// What follows the last ":" (a label in front of a number is ignored), trimmed.
std::string_view number_part(std::string_view piece) {
    // "min:5" gives "5", and a piece without a colon is used whole. "5:" leaves an empty text,
    // which both number readers reject.
    const std::size_t colon = piece.rfind(':');
    if (colon != std::string_view::npos) piece.remove_prefix(colon + 1);
    return utf8::trim_white_space(piece);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal notation: digits with an optional point and fraction, an optional
// exponent; or inf, infinity, nan in any letter case. The sign is already gone.
bool is_decimal_float(std::string_view s) {
    // The named values are tested first because they hold no digits and would fail the count
    // below.
    if (quenza::ascii::iequals(s, "inf") || quenza::ascii::iequals(s, "infinity") || quenza::ascii::iequals(s, "nan"))
        return true;
    // One counter covers both sides of the point, so "5." and ".5" pass while "." alone fails.
    std::size_t i = 0, digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        // Remembers where the exponent's digits must begin, after its optional sign: "1e-5"
        // passes, "1e" and "1e+" do not.
        const std::size_t exp_start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i == exp_start) return false;
    }
    // The whole text has to be used up. strtod would stop quietly at the "x" of "1.5x" and would
    // read "0x10" as hexadecimal; both are turned away here.
    return i == s.size();
}

// Reads a checked decimal text independently of the process locale; out-of-range
// magnitudes become infinity or zero.
double c_locale_strtod(std::string_view s) {
    // Built on the first call and kept for the life of the process, so later calls pay nothing for
    // it. With the "C" locale the decimal separator is a point whatever the program's own locale
    // says.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // strtod_l needs a terminating null, which a view into the middle of the argument text does
    // not have.
    const std::string copy(s);
    return ::strtod_l(copy.c_str(), nullptr, c_locale);
}

GeneratorError invalid(std::string text) { return GeneratorError::invalid_pattern(std::move(text)); }

// Fills just the fields that belong to `kind` and leaves the others at their defaults. Errors from
// the number readers are passed on unchanged, and the first bad argument ends the reading. A new
// entry in kParameterizedNames needs its own case here, since the default branch drops the
// arguments without a word.
Result<FakerMethod, GeneratorError> read_arguments(FakerMethodKind kind, std::string_view args) {
    FakerMethod m;
    m.kind = kind;
    switch (kind) {
        case K::NumberBetween:
        case K::Float: {
            const auto pieces = split_trimmed(args);
            // Must come before the indexing below. Empty parentheses count as one empty piece, so
            // "float()" reports 1 argument.
            if (pieces.size() != 2)
                return make_err(invalid(fmt::format("Expected 2 arguments, got {}: {}", pieces.size(), args)));
            if (kind == K::NumberBetween) {
                auto lo = parse_integer_arg(pieces[0]);
                if (!lo) return make_err(std::move(lo).error());
                auto hi = parse_integer_arg(pieces[1]);
                if (!hi) return make_err(std::move(hi).error());
                // The two bounds are not compared here: "numberBetween(10, 1)" is read
                // successfully, and the reversed pair is left for the generator to report.
                m.int_min = *lo, m.int_max = *hi;
            } else {
                auto lo = parse_float_arg(pieces[0]);
                if (!lo) return make_err(std::move(lo).error());
                auto hi = parse_float_arg(pieces[1]);
                if (!hi) return make_err(std::move(hi).error());
                m.float_min = *lo, m.float_max = *hi;
            }
            return m;
        }
        case K::RandomDouble: {
            const auto pieces = split_trimmed(args);
            if (pieces.size() != 3)
                return make_err(invalid(fmt::format(
                    "randomDouble expects 3 arguments (precision, min, max), got {}: {}", pieces.size(), args)));
            // All three are read as integers, the bounds too, so "randomDouble(2, 1.5, 3)" fails
            // at the second argument.
            std::int64_t numbers[3];
            for (std::size_t i = 0; i < 3; ++i) {
                auto n = parse_integer_arg(pieces[i]);
                if (!n) return make_err(std::move(n).error());
                numbers[i] = *n;
            }
            // The precision comes first: "randomDouble(2, 1, 10)" gives precision 2 and the bounds
            // 1.0 and 10.0. Bounds beyond 2^53 in size may be rounded by the conversion to double.
            m.precision = numbers[0];
            m.float_min = static_cast<double>(numbers[1]);
            m.float_max = static_cast<double>(numbers[2]);
            return m;
        }
        case K::DateBetween: {
            const auto pieces = split_trimmed(args);
            if (pieces.size() != 2) return make_err(invalid(fmt::format("Expected 2 date arguments: {}", args)));
            // The dates are kept as text and not checked, so a malformed date does not fail here.
            m.start = strip_string_prefix(pieces[0]);
            m.end = strip_string_prefix(pieces[1]);
            return m;
        }
        case K::ListString: m.values = parse_list_arg(args); return m;
        case K::Regex:
        // Takes the argument text whole, neither split nor trimmed, because commas and spaces
        // belong to a pattern or constant: "constant(String:a, b)" gives "a, b".
        case K::ConstantString: m.text = strip_string_prefix(args); return m;
        default: return m;
    }
}

}  // namespace

// Accepts an optional sign followed by decimal digits only, after any label. Errors quote the
// piece as it was passed in, label included.
Result<std::int64_t, GeneratorError> parse_integer_arg(std::string_view piece) {
    std::string_view s = number_part(piece);
    auto fail = [&] { return make_err(invalid(fmt::format("Invalid integer: {}", piece))); };
    std::size_t digits_at = 0;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) digits_at = 1;
    // Catches both an empty text and a lone sign, and makes the reading of s[0] below valid.
    if (s.size() == digits_at) return fail();
    for (std::size_t i = digits_at; i < s.size(); ++i)
        if (!is_digit(s[i])) return fail();
    // from_chars accepts a minus sign but no plus sign, so "+5" has to be handed over as "5".
    if (s[0] == '+') s.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The digits were checked above, so what this catches is a value outside the signed 64-bit
    // range, such as 9223372036854775808.
    if (ec != std::errc() || end != s.data() + s.size()) return fail();
    return value;
}

Result<double, GeneratorError> parse_float_arg(std::string_view piece) {
    const std::string_view s = number_part(piece);
    // The sign is set aside for the check only; the conversion below gets the text with its sign.
    // A second sign, as in "+-5", is therefore rejected.
    const std::string_view unsigned_part = !s.empty() && (s[0] == '+' || s[0] == '-') ? s.substr(1) : s;
    if (!is_decimal_float(unsigned_part)) return make_err(invalid(fmt::format("Invalid float: {}", piece)));
    return c_locale_strtod(s);
}

std::string_view strip_string_prefix(std::string_view text) {
    if (text.starts_with(kStringLabel)) text.remove_prefix(kStringLabel.size());
    return text;
}

// Reads both ways of labelling a list: one label for the whole, "String:a,b", or one per value,
// "String:a, String:b"; each gives "a" and "b". The result has at least one element, since an
// empty text yields one empty string.
std::vector<std::string> parse_list_arg(std::string_view text) {
    const std::string_view trimmed = utf8::trim_white_space(text);
    std::size_t labels = 0;
    // Resumes behind the label just found; stopping at two would be enough, as only "fewer than
    // two" matters.
    for (std::size_t at = trimmed.find(kStringLabel); at != std::string_view::npos;
         at = trimmed.find(kStringLabel, at + kStringLabel.size()))
        ++labels;
    std::vector<std::string> values;
    if (labels < 2) {
        // A single label is removed only at the very front. In "a,String:b" it stays part of the
        // second value.
        const std::string_view base = trimmed.starts_with(kStringLabel) ? trimmed.substr(kStringLabel.size()) : text;
        for (std::string_view piece : split_trimmed(base)) values.emplace_back(piece);
    } else {
        // Values without a label may stand among labelled ones: "String:a,b,String:c" gives "a",
        // "b" and "c".
        for (std::string_view piece : split_trimmed(text)) values.emplace_back(strip_string_prefix(piece));
    }
    return values;
}

Result<ResolvedFakerMethod, GeneratorError> resolve_faker_method(std::string_view text) {
    // The first "(" here and the last ")" below enclose the arguments, so "regex(a(b)c)" hands on
    // "a(b)c" with its inner parentheses. Anything after the last ")" is ignored.
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos) {
        if (auto kind = lookup(kPlainNames, text)) return ResolvedFakerMethod{FakerMethod::of(*kind), std::nullopt};
        return ResolvedFakerMethod{FakerMethod::of(K::Word),
                                   fmt::format("Warning: Unknown faker method '{}', using lorem.word", text)};
    }
    const std::size_t close = text.rfind(')');
    // A ")" that stands only before the "(" closes nothing either.
    if (close == std::string_view::npos || close < open)
        return make_err(invalid(fmt::format("Missing closing parenthesis in: {}", text)));
    // Only the parameterized table is searched, so "city()" is unknown here although "city" is a
    // plain name. The arguments of an unknown name are never read and cannot cause an error.
    const auto kind = lookup(kParameterizedNames, text.substr(0, open));
    if (!kind)
        return ResolvedFakerMethod{FakerMethod::of(K::Word),
                                   fmt::format("Warning: Unknown parameterized method '{}', using lorem.word", text)};
    auto method = read_arguments(*kind, text.substr(open + 1, close - open - 1));
    if (!method) return make_err(std::move(method).error());
    return ResolvedFakerMethod{std::move(method).value(), std::nullopt};
}

}  // namespace quenza::fake
