/*
 * Turns a resolved faker method into random JSON values. FakerGenerator::create does the work that
 * is needed once, such as compiling a pattern, reading year bounds or computing a rounding factor,
 * and generate then draws one value per call by switching on the method kind. Most composed texts
 * are built by the append helpers in one buffer per thread and then turned into a value, while
 * some fixed-length texts are written straight into the value's own storage. Bounds that cannot be
 * drawn from are noted at creation and reported by generate. Randomness comes from the calling
 * thread's generator, so generate changes no member.
 */
#include <charconv>
#include "faker/faker_values.hpp"

#include <chrono>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "faker/words.hpp"
#include "generators/uuid.hpp"
#include "numeric.hpp"
#include "quenza-model/ascii.hpp"
#include "random.hpp"

namespace quenza::fake {
namespace {

using K = FakerMethodKind;
using json::Value;

// These formats are filled in by append_digits. The area code starts with "^", so its first digit
// is never 0.
constexpr std::string_view kPhoneBases[] = {"(^##) ###-####", "1-^##-###-####", "^##-###-####", "^##.###.####"};
constexpr std::string_view kPhoneExtensions[] = {"", " x###", " x####", " x#####"};
constexpr std::string_view kCellFormats[] = {"^##-###-####", "(^##) ###-####", "1-^##-###-####", "^##.###.####"};
constexpr std::string_view kPostCodeFormats[] = {"#####", "#####-####"};
constexpr std::string_view kZipCodeFormats[] = {"#####", "####", "###"};
constexpr std::string_view kSafeEmailTlds[] = {"com", "net", "org"};
constexpr std::string_view kUsernameSeparators[] = {".", "_", ""};
// A string_view, so size() is 62 and leaves out the terminator; an array's std::size would count
// it and let a password draw a zero byte.
constexpr std::string_view kAlphanumerics = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

constexpr std::int64_t kTimestampFrom = 1577836800;  // 2020-01-01T00:00:00Z
constexpr std::int64_t kTimestampTo = 1893456000;    // 2030-01-01T00:00:00Z

// Composed texts are built here and copied into the value; the buffer keeps
// its capacity, so building allocates nothing once a thread has warmed up.
std::string& scratch() {
    // The reference stays good only until the next scratch() call on the same thread, which clears
    // the text. That is why the append helpers take the buffer as a parameter and do not call
    // scratch() themselves.
    thread_local std::string buffer;
    buffer.clear();
    return buffer;
}

// Each entry is reached by an index from 0 to size - 1, so the list must not be empty.
template <class List>
std::string_view pick(Rng& rng, const List& list) {
    return list[rng.below(std::size(list))];
}

// Appends after what `out` already holds, so several pieces can be joined in one buffer.
void append_lower(std::string& out, std::string_view s) {
    const std::size_t start = out.size();
    out.resize(start + s.size());
    // The pointer is taken after the resize, which may move the buffer; `start` is an offset and
    // survives the move.
    char* dst = out.data() + start;
    for (char c : s) *dst++ = ascii::to_lower(c);
}

// "#" is a digit 0 to 9, "^" a digit 1 to 9; other characters are copied.
void append_digits(std::string& out, std::string_view format, Rng& rng) {
    const std::size_t start = out.size();
    // Each format character yields exactly one output character, so the final length is known up
    // front: "#####-####" adds ten.
    out.resize(start + format.size());
    char* dst = out.data() + start;
    DigitSource digits(rng);
    for (char c : format) {
        if (c == '#') *dst++ = digits.digit();
        else if (c == '^') *dst++ = digits.nonzero_digit();
        else *dst++ = c;
    }
}

// `n` in decimal, zero-filled to at least `width` digits (sign-aware).
void append_padded(std::string& out, std::int64_t n, int width) {
    // The sign takes one place of the width: 7 at width 3 gives 007, and -5 at width 4 gives -005.
    fmt::format_to(std::back_inserter(out), "{:0{}}", n, width);
}

// `n` must be below 100. At 100 the tens character would be '0' + 10, which is ':' and not a
// digit.
void append_two(std::string& out, std::uint64_t n) {
    out.push_back(static_cast<char>('0' + n / 10));
    out.push_back(static_cast<char>('0' + n % 10));
}

// Takes the year from the caller and draws month and day. A year from 0 to 9999 is written as two
// pairs, 2024 as 20 and 24; other years would break the limit of append_two and go through
// append_padded.
void append_date(std::string& out, std::int64_t year, Rng& rng) {
    if (year >= 0 && year <= 9999) {
        append_two(out, static_cast<std::uint64_t>(year) / 100);
        append_two(out, static_cast<std::uint64_t>(year) % 100);
    } else {
        append_padded(out, year, 4);
    }
    out.push_back('-');
    append_two(out, 1 + rng.below(12));
    out.push_back('-');
    // Days stop at 28, so the date exists in every month and no leap-year check is needed.
    append_two(out, 1 + rng.below(28));
}

// Hours run from 00 to 23, minutes and seconds from 00 to 59.
void append_clock(std::string& out, Rng& rng) {
    append_two(out, rng.below(24));
    out.push_back(':');
    append_two(out, rng.below(60));
    out.push_back(':');
    append_two(out, rng.below(60));
}

void append_street(std::string& out, Rng& rng) {
    out.append(pick(rng, words::kStreetNames));
    out.push_back(' ');
    out.append(pick(rng, words::kStreetSuffixes));
}

// Draws one of three shapes with equal weight: a lowercase first name alone, the name with a
// separator and a last name, or the name followed by a number from 1 to 9999.
void append_username(std::string& out, Rng& rng) {
    append_lower(out, pick(rng, words::kFirstNames));
    switch (rng.below(3)) {
        case 0: break;
        case 1:
            out.append(pick(rng, kUsernameSeparators));
            append_lower(out, pick(rng, words::kLastNames));
            break;
        default: {
            char number[8];
            // Four digits at most fit the 8-byte array. to_chars writes no terminator, so the
            // returned end pointer marks how much to append.
            auto end = std::to_chars(number, number + sizeof number, 1 + rng.below(9999)).ptr;
            out.append(number, end);
            break;
        }
    }
}

// Writes 4 to 10 words.
void append_sentence(std::string& out, Rng& rng) {
    const std::size_t count = 4 + rng.below(7);
    // The buffer may already hold earlier sentences, so the position of this one's first letter is
    // remembered for capitalizing it; index 0 would touch only the first sentence of a paragraph.
    const std::size_t first = out.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out.push_back(' ');
        out.append(pick(rng, words::kLoremWords));
    }
    // Only a to z is shifted; another first character stays as it is.
    if (out[first] >= 'a' && out[first] <= 'z') out[first] = static_cast<char>(out[first] - 'a' + 'A');
    out.push_back('.');
}

void append_paragraph(std::string& out, Rng& rng) {
    // 3 to 6 sentences.
    const std::size_t count = 3 + rng.below(4);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out.push_back(' ');
        append_sentence(out, rng);
    }
}

// Scales the unit draw to the range from -90 to 90: a draw of 0.25 gives -45, and 0.5 gives 0.
Value latitude(Rng& rng) { return Value::f64(rng.unit() * 180.0 - 90.0); }
Value longitude(Rng& rng) { return Value::f64(rng.unit() * 360.0 - 180.0); }

// `factor` is a power of ten that sets the decimals kept; 100 keeps two. JSON has no infinity or
// NaN, so a result that is not finite becomes a default value.
Value rounded_float(double x, double factor) {
    const double r = round_to(x, factor);
    return std::isfinite(r) ? Value::f64(r) : Value();
}

// Why no float can be drawn between `lo` and `hi`, if so.
std::optional<std::string> float_bounds_error(std::string_view method, double lo, double hi) {
    // One subtraction covers infinite bounds, NaN and overflow: from -1e308 to 1e308 each bound is
    // finite but the span is not. This test comes first because a NaN span would pass the `< 0`
    // test. Equal bounds give span 0 and are accepted.
    const double span = hi - lo;
    if (!std::isfinite(span)) return fmt::format("{} from {} to {} has no finite span", method, lo, hi);
    if (span < 0) return fmt::format("{} min {} is above max {}", method, lo, hi);
    return std::nullopt;
}

Value birthday(Rng& rng) {
    using namespace std::chrono;
    // Ages run from 18 to 80. Years count as 365 days, so together with `extra` the date lies 6570
    // to 29564 days before today.
    const std::int64_t age = 18 + static_cast<std::int64_t>(rng.below(63));
    const auto extra = static_cast<std::int64_t>(rng.below(365));
    // The system clock counts in UTC, so "today" is the UTC date, whatever the local zone.
    const sys_days today = floor<days>(system_clock::now());
    // Going through a day count lets the calendar type settle month lengths and leap years.
    const year_month_day date{today - days(age * 365 + extra)};
    std::string& out = scratch();
    append_padded(out, static_cast<int>(date.year()), 4);
    out.push_back('-');
    append_two(out, static_cast<unsigned>(date.month()));
    out.push_back('-');
    append_two(out, static_cast<unsigned>(date.day()));
    return Value::string(out);
}

}  // namespace

// Reads the year from the first four characters and ignores the rest: "2024-05-01" gives 2024. A
// sign uses one of the four places, so "-123" gives -123 and results lie between -999 and 9999
// unless the fallback is returned. A shorter text, or a non-digit after the optional sign, gives
// the fallback.
std::int64_t date_bound_year(std::string_view bound, std::int64_t fallback) {
    if (bound.size() < 4) return fallback;
    std::string_view head = bound.substr(0, 4);
    const bool negative = head[0] == '-';
    if (head[0] == '+' || negative) head.remove_prefix(1);
    std::int64_t year = 0;
    for (char c : head) {
        if (c < '0' || c > '9') return fallback;
        year = year * 10 + (c - '0');
    }
    return negative ? -year : year;
}

// Fills in the members a kind needs while the object is still mutable, then returns it as a
// pointer to const. A pattern that does not compile fails creation; unusable bounds go into
// draw_error_ and leave creation successful.
Result<std::shared_ptr<const FakerGenerator>, GeneratorError> FakerGenerator::create(FakerMethod method) {
    auto gen = std::make_shared<FakerGenerator>(std::move(method));
    // Refers to the stored method, since the parameter has been moved from.
    const FakerMethod& m = gen->method_;
    switch (m.kind) {
        case K::Regex: {
            auto pattern = Pattern::compile(m.text);
            if (!pattern) return make_err(std::move(pattern).error());
            gen->pattern_ = std::move(pattern).value();
            break;
        }
        case K::ListString:
            // Converted once, so generate only has to copy a finished value.
            for (const std::string& v : m.values) gen->list_values_.push_back(Value::string(v));
            break;
        case K::NumberBetween:
            // Equal bounds are accepted.
            if (m.int_max < m.int_min)
                gen->draw_error_ = fmt::format("numberBetween min {} is above max {}", m.int_min, m.int_max);
            break;
        case K::Float: gen->draw_error_ = float_bounds_error("float", m.float_min, m.float_max); break;
        case K::RandomDouble:
            // The factor is 10 to the power of the precision: 2 gives 100, and -1 gives 0.1. Since
            // only the low 32 bits count, 4294967295 also acts as -1.
            gen->draw_error_ = float_bounds_error("randomDouble", m.float_min, m.float_max);
            // The low 32 bits of the precision, as a signed number.
            gen->factor_ = std::pow(10.0, static_cast<double>(static_cast<std::int32_t>(
                                              static_cast<std::uint32_t>(static_cast<std::uint64_t>(m.precision)))));
            break;
        case K::DateBetween:
            // Only the years of the bounds are kept; append_date draws month and day. A bound
            // without a readable year becomes 2000 for the start or 2025 for the end, so a start
            // in 2026 with an unreadable end is stored as an error.
            gen->first_year_ = date_bound_year(m.start, 2000);
            gen->last_year_ = date_bound_year(m.end, 2025);
            if (gen->last_year_ < gen->first_year_)
                gen->draw_error_ =
                    fmt::format("date.between end year {} is before start year {}", gen->last_year_, gen->first_year_);
            break;
        // The other kinds need no preparation.
        default: break;
    }
    return std::shared_ptr<const FakerGenerator>(std::move(gen));
}

// The context is not used, so a value depends only on the method and the thread's random
// generator.
Result<Value, GeneratorError> FakerGenerator::generate(const GenerationContext&) const {
    // Checked before any draw, so the range draws below do not see reversed or infinite bounds.
    // Bad bounds are reported under the invalid-pattern kind too.
    if (draw_error_) [[unlikely]]
        return make_err(GeneratorError::invalid_pattern(*draw_error_));
    Rng& rng = thread_rng();
    const FakerMethod& m = method_;
    switch (m.kind) {
        case K::FirstName: return Value::string(pick(rng, words::kFirstNames));
        case K::LastName: return Value::string(pick(rng, words::kLastNames));
        case K::FullName: {
            std::string& out = scratch();
            out.append(pick(rng, words::kFirstNames));
            out.push_back(' ');
            out.append(pick(rng, words::kLastNames));
            return Value::string(out);
        }
        case K::NamePrefix: {
            std::string& out = scratch();
            out.append(pick(rng, words::kNameTitles));
            out.push_back(' ');
            out.append(pick(rng, words::kFirstNames));
            out.push_back(' ');
            out.append(pick(rng, words::kLastNames));
            return Value::string(out);
        }
        case K::NameSuffix: return Value::string(pick(rng, words::kNameSuffixes));
        case K::City: return Value::string(pick(rng, words::kCities));
        case K::State: return Value::string(pick(rng, words::kStates));
        case K::StateAbbr: return Value::string(pick(rng, words::kStateAbbrs));
        case K::Country: return Value::string(pick(rng, words::kCountries));
        case K::CountryCode: return Value::string(pick(rng, words::kCountryCodes));
        case K::StreetName:
        case K::StreetAddress: {
            std::string& out = scratch();
            append_street(out, rng);
            return Value::string(out);
        }
        case K::PostCode:
        case K::ZipCode: {
            std::string& out = scratch();
            // The two lists differ in length, but pick returns a string_view for both, which lets
            // one conditional expression choose between them.
            append_digits(out, m.kind == K::PostCode ? pick(rng, kPostCodeFormats) : pick(rng, kZipCodeFormats), rng);
            return Value::string(out);
        }
        case K::Latitude: return latitude(rng);
        case K::Longitude: return longitude(rng);
        case K::Email:
        case K::FreeEmail: {
            std::string& out = scratch();
            append_username(out, rng);
            out.push_back('@');
            out.append(pick(rng, words::kFreeEmailDomains));
            return Value::string(out);
        }
        case K::SafeEmail: {
            std::string& out = scratch();
            append_lower(out, pick(rng, words::kFirstNames));
            // The example domains under these endings are reserved for documentation, unlike the
            // domains drawn for the other email kinds.
            out.append("@example.");
            out.append(pick(rng, kSafeEmailTlds));
            return Value::string(out);
        }
        case K::Username: {
            std::string& out = scratch();
            append_username(out, rng);
            return Value::string(out);
        }
        case K::Password: {
            // 8 to 15 characters. string_uninit hands back storage that has not been filled, so
            // the loop must write every byte of it.
            const std::size_t size = 8 + rng.below(8);
            char* out = nullptr;
            Value v = Value::string_uninit(size, &out);
            for (std::size_t i = 0; i < size; ++i) out[i] = kAlphanumerics[rng.below(kAlphanumerics.size())];
            return v;
        }
        case K::DomainName: {
            std::string& out = scratch();
            append_lower(out, pick(rng, words::kLastNames));
            // Half of the names get a second part after a hyphen.
            if (rng.coin()) {
                out.push_back('-');
                append_lower(out, pick(rng, words::kLastNames));
            }
            out.push_back('.');
            out.append(pick(rng, words::kDomainTlds));
            return Value::string(out);
        }
        case K::Url: {
            std::string& out = scratch();
            out.append("https://");
            out.append(pick(rng, words::kFreeEmailDomains));
            return Value::string(out);
        }
        case K::Ipv4: {
            std::string& out = scratch();
            // Each part is 0 to 255.
            fmt::format_to(std::back_inserter(out), "{}.{}.{}.{}", rng.below(256), rng.below(256), rng.below(256),
                           rng.below(256));
            return Value::string(out);
        }
        case K::Ipv6: {
            std::string& out = scratch();
            for (int i = 0; i < 8; ++i) {
                if (i > 0) out.push_back(':');
                // Groups are uppercase hex without zero fill, and runs of zeros are not shortened:
                // 171 prints as AB and 0 as 0.
                fmt::format_to(std::back_inserter(out), "{:X}", rng.below(65536));
            }
            return Value::string(out);
        }
        case K::MacAddress: {
            char* out = nullptr;
            // Six pairs of digits and five colons make 17 characters.
            Value v = Value::string_uninit(17, &out);
            // One 64-bit draw covers the 48 bits needed. Bytes are taken from the low end, each
            // with its high digit first, so a low byte of 0x2F opens the text with 2f.
            std::uint64_t bits = rng.next();
            for (int i = 0; i < 6; ++i, bits >>= 8) {
                if (i > 0) *out++ = ':';
                *out++ = kLowerHex[(bits >> 4) & 0x0F];
                *out++ = kLowerHex[bits & 0x0F];
            }
            return v;
        }
        case K::UserAgent: return Value::string(pick(rng, words::kUserAgents));
        case K::CompanyName: {
            std::string& out = scratch();
            // Three shapes with equal weight: a name with a suffix, two names joined by a hyphen,
            // or three names in a list.
            switch (rng.below(3)) {
                case 0:
                    out.append(pick(rng, words::kLastNames));
                    out.push_back(' ');
                    out.append(pick(rng, words::kCompanySuffixes));
                    break;
                case 1:
                    out.append(pick(rng, words::kLastNames));
                    out.push_back('-');
                    out.append(pick(rng, words::kLastNames));
                    break;
                default:
                    out.append(pick(rng, words::kLastNames));
                    out.append(", ");
                    out.append(pick(rng, words::kLastNames));
                    out.append(" and ");
                    out.append(pick(rng, words::kLastNames));
                    break;
            }
            return Value::string(out);
        }
        case K::CompanySuffix: return Value::string(pick(rng, words::kCompanySuffixes));
        case K::Industry: return Value::string(pick(rng, words::kIndustries));
        case K::Buzzword: return Value::string(pick(rng, words::kBuzzwords));
        case K::CatchPhrase: {
            std::string& out = scratch();
            out.append(pick(rng, words::kCatchPhraseAdjectives));
            out.push_back(' ');
            out.append(pick(rng, words::kCatchPhraseDescriptors));
            out.push_back(' ');
            out.append(pick(rng, words::kCatchPhraseNouns));
            return Value::string(out);
        }
        case K::Department: return Value::string(pick(rng, words::kDepartments));
        case K::ProductName: {
            std::string& out = scratch();
            out.append(pick(rng, words::kProductNameAdjectives));
            out.push_back(' ');
            out.append(pick(rng, words::kProductNameMaterials));
            out.push_back(' ');
            out.append(pick(rng, words::kProducts));
            return Value::string(out);
        }
        case K::Material: return Value::string(pick(rng, words::kMaterials));
        case K::ProductAdjective: return Value::string(pick(rng, words::kProductAdjectives));
        case K::PhoneNumber: {
            std::string& out = scratch();
            append_digits(out, pick(rng, kPhoneBases), rng);
            // Extensions are formats as well, so their digits are drawn the same way as the number
            // before them.
            append_digits(out, pick(rng, kPhoneExtensions), rng);
            return Value::string(out);
        }
        case K::CellNumber: {
            std::string& out = scratch();
            append_digits(out, pick(rng, kCellFormats), rng);
            return Value::string(out);
        }
        case K::Word: return Value::string(pick(rng, words::kLoremWords));
        case K::Words: {
            std::string& out = scratch();
            // 3 to 5 words.
            const std::size_t count = 3 + rng.below(3);
            for (std::size_t i = 0; i < count; ++i) {
                if (i > 0) out.push_back(' ');
                out.append(pick(rng, words::kLoremWords));
            }
            return Value::string(out);
        }
        case K::Sentence:
        case K::Sentences: {
            std::string& out = scratch();
            // The plural kind gives 2 or 3 sentences.
            const std::size_t count = m.kind == K::Sentence ? 1 : 2 + rng.below(2);
            for (std::size_t i = 0; i < count; ++i) {
                if (i > 0) out.push_back(' ');
                append_sentence(out, rng);
            }
            return Value::string(out);
        }
        case K::Paragraph:
        case K::Paragraphs: {
            std::string& out = scratch();
            const std::size_t count = m.kind == K::Paragraph ? 1 : 2 + rng.below(2);
            for (std::size_t i = 0; i < count; ++i) {
                // A blank line separates paragraphs.
                if (i > 0) out.append("\n\n");
                append_paragraph(out, rng);
            }
            return Value::string(out);
        }
        case K::NumberBetween: return Value::i64(rng.between(m.int_min, m.int_max));
        // Rounded to two decimals.
        case K::Float: return rounded_float(rng.uniform_closed(m.float_min, m.float_max), 100.0);
        case K::RandomDouble: return rounded_float(rng.uniform_closed(m.float_min, m.float_max), factor_);
        case K::Digit: return Value::u64(rng.below(10));
        case K::Bool: return Value::boolean(rng.coin());
        case K::ListString:
            // An empty list has no index to draw, so it yields a default value instead of an
            // error.
            if (list_values_.empty()) return Value();
            return list_values_[rng.below(list_values_.size())];
        case K::Date: {
            std::string& out = scratch();
            // Years 2000 to 2025.
            append_date(out, 2000 + static_cast<std::int64_t>(rng.below(26)), rng);
            return Value::string(out);
        }
        case K::DateBetween: {
            std::string& out = scratch();
            append_date(out, rng.between(first_year_, last_year_), rng);
            return Value::string(out);
        }
        case K::Time: {
            std::string& out = scratch();
            append_clock(out, rng);
            return Value::string(out);
        }
        case K::DateTime:
        case K::IsoDateTime: {
            std::string& out = scratch();
            // DateTime covers 2000 to 2025 and has whole seconds; IsoDateTime covers 2020 to 2025
            // and adds milliseconds.
            const std::int64_t first_year = m.kind == K::DateTime ? 2000 : 2020;
            const std::uint64_t years = m.kind == K::DateTime ? 26 : 6;
            append_date(out, first_year + static_cast<std::int64_t>(rng.below(years)), rng);
            out.push_back('T');
            append_clock(out, rng);
            if (m.kind == K::IsoDateTime) {
                out.push_back('.');
                // Filled to three digits, so 7 ms is written .007 and not .7, which would read as
                // 700 ms.
                append_padded(out, static_cast<std::int64_t>(rng.below(1000)), 3);
            }
            out.push_back('Z');
            return Value::string(out);
        }
        case K::Uuid: {
            char* out = nullptr;
            Value v = Value::string_uninit(kUuidTextSize, &out);
            write_uuid_v4(out);
            return v;
        }
        case K::HexColor: {
            char* out = nullptr;
            // '#' and six hex digits.
            Value v = Value::string_uninit(7, &out);
            out[0] = '#';
            for (int i = 1; i < 7; ++i) out[i] = kUpperHex[rng.below(16)];
            return v;
        }
        case K::RgbColor: {
            std::string& out = scratch();
            fmt::format_to(std::back_inserter(out), "rgb({}, {}, {})", rng.below(256), rng.below(256), rng.below(256));
            return Value::string(out);
        }
        // Latitude comes first. A braced list is evaluated left to right, so the draws happen in
        // that order too.
        case K::Location: return Value::array({latitude(rng), longitude(rng)});
        case K::ObjectId: {
            char* out = nullptr;
            Value v = Value::string_uninit(24, &out);
            // 24 hex digits take 96 bits, more than one draw holds. Digits 0 to 15 use the first
            // word and 16 to 23 the low half of the second, lowest four bits first: digit 17 is
            // the second word shifted by 4.
            const std::uint64_t parts[2] = {rng.next(), rng.next()};
            for (int i = 0; i < 24; ++i) out[i] = kLowerHex[(parts[i / 16] >> (4 * (i % 16))) & 0x0F];
            return v;
        }
        case K::Timestamp: return Value::i64(rng.between(kTimestampFrom, kTimestampTo));
        case K::FullAddress: {
            std::string& out = scratch();
            // The digits before the street and those after the state are separate draws of 3 to 5
            // digits, so they rarely match.
            append_digits(out, pick(rng, kZipCodeFormats), rng);
            out.push_back(' ');
            append_street(out, rng);
            out.append(", ");
            out.append(pick(rng, words::kCities));
            out.append(", ");
            out.append(pick(rng, words::kStateAbbrs));
            out.push_back(' ');
            append_digits(out, pick(rng, kZipCodeFormats), rng);
            return Value::string(out);
        }
        case K::Birthday: return birthday(rng);
        case K::Regex: {
            std::string& out = scratch();
            // pattern_ is set here, because create returns no generator for a pattern that fails
            // to compile.
            pattern_->generate(rng, out);
            return Value::string(out);
        }
        case K::ConstantString: return Value::string(m.text);
    }
    // Every named kind returns above, so only a value outside the enumeration gets here; it yields
    // a lorem word.
    return Value::string(pick(rng, words::kLoremWords));
}

}  // namespace quenza::fake
