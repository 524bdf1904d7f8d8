/*
 * Reads JSON text in one forward pass, either building a Value tree (value) or stepping over a
 * value without keeping it (skip). The methods advance pos_, the offset of the next unread byte in
 * text_, and a false return means fail has recorded an error in error_, after which reading should
 * stop. A container is read by enter, then next_element or next_key until Next::End, then
 * close_array or close_object, then leave. path_ holds the keys and indexes that lead to the
 * current value, so a segment is pushed before the value is read and popped after it. Strings with
 * escapes are decoded into scratch_, which the next string reuses.
 */
#include "quenza-model/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "debug_text.hpp"
#include "quenza-model/utf8.hpp"
#include "quenza-model/json/writer.hpp"

namespace quenza::json {
namespace {

constexpr bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

// Accepts both letter cases and gives 0 to 15; hex4 relies on the negative result to notice a bad
// digit.
int hex_value(unsigned char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Offset of the first byte from `from` that ends a plain run of string text:
// a double quote, a backslash or a control character (or `s.size()`). Eight
// bytes are checked at a time.
std::size_t find_string_special(std::string_view s, std::size_t from) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    // The result is nonzero exactly when some byte of v is zero. A borrow can also mark a byte
    // above a real zero, so the result tells that there is a match but not reliably where.
    auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    std::size_t i = from;
    while (i + 8 <= s.size()) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        // XOR with a repeated character turns matching bytes into zero. The last term marks bytes
        // below 0x20: subtracting 0x20 sets their high bit, while ~w drops bytes of 0x80 and
        // above, so UTF-8 text does not stop the scan.
        const std::uint64_t special =
            has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\')) | ((w - kOnes * 0x20) & ~w & kHigh);
        if (special) break;
        i += 8;
    }
    // Finds the exact byte inside the word that stopped the loop above, and also covers the last 0
    // to 7 bytes. Going byte by byte here keeps the result independent of the machine's byte
    // order.
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i;
    }
    return i;
}

}  // namespace

// ---- errors -----------------------------------------------------------------

bool Reader::fail(JsonReadError::Kind kind, std::string message, std::size_t end_offset) {
    // The first error wins: outer callers may fail again while unwinding, and must not replace the
    // precise inner position and path.
    if (failed_) return false;
    failed_ = true;
    // The position of the byte just before `end_offset`: its line, and its
    // 1-based column within that line (0 when it is the line feed itself).
    const std::string_view before = text_.substr(0, end_offset);
    const std::size_t nl = before.rfind('\n');
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    error_.kind = kind;
    error_.message = std::move(message);
    error_.line = 1 + static_cast<std::uint64_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
    error_.column = end_offset - line_start;
    // The path is turned into text now because path_ may hold views of keys that die as the
    // callers return.
    error_.path = path_text();
    return false;
}

// Position is the last byte consumed, so a wrong scalar is reported at its end rather than at its
// start.
bool Reader::fail_data(std::string message) { return fail(JsonReadError::Kind::Data, std::move(message), pos_); }
// For a byte that was peeked but not consumed: adding one makes that byte the reported one. At the
// end of the text the minimum falls back to the last byte.
bool Reader::fail_syntax_at_next(std::string_view message) {
    return fail(JsonReadError::Kind::Syntax, std::string(message), std::min(text_.size(), pos_ + 1));
}
// For a byte already consumed: pos_ is just past it, so it is the one reported.
bool Reader::fail_syntax_at_last(std::string_view message) {
    return fail(JsonReadError::Kind::Syntax, std::string(message), pos_);
}
bool Reader::fail_eof_at_next(std::string_view message) {
    return fail(JsonReadError::Kind::EndOfInput, std::string(message), std::min(text_.size(), pos_ + 1));
}
bool Reader::fail_eof_at_last(std::string_view message) {
    return fail(JsonReadError::Kind::EndOfInput, std::string(message), pos_);
}

std::string Reader::describe(const Number& n) {
    switch (n.kind) {
        case Number::Kind::U64: return fmt::format("integer `{}`", n.u);
        case Number::Kind::I64: return fmt::format("integer `{}`", n.i);
        case Number::Kind::F64: break;
    }
    char buf[48];
    // The buffer is only borrowed for this call; format_f64 writes no terminator and returns the
    // length, which bounds the view.
    return fmt::format("floating point `{}`", std::string_view(buf, format_f64(n.f, buf)));
}

// Always returns false. Scalars are read in full so that the message can show them, as in "invalid
// type: integer `5`, expected ..."; if the scalar itself is malformed, the error recorded while
// reading it stands instead. The next byte must already be the start of the value, as this looks
// with peek_byte and not peek_token.
bool Reader::fail_invalid_type(std::string_view expected) {
    std::string what;
    switch (peek_byte()) {
        case 'n':
            bump();
            if (!literal("ull")) return false;
            what = "null";
            break;
        case 't':
            bump();
            if (!literal("rue")) return false;
            what = "boolean `true`";
            break;
        case 'f':
            bump();
            if (!literal("alse")) return false;
            what = "boolean `false`";
            break;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            Number n;
            if (!number(n)) return false;
            what = describe(n);
            break;
        }
        case '"': {
            bump();
            std::string_view s;
            if (!string_body(s)) return false;
            what = "string ";
            // s may be a view of scratch_, so its text is copied into the message before anything
            // else reads a string.
            detail::append_debug_string(what, s);
            break;
        }
        // Arrays and objects are refused at their bracket, unread.
        case '[': what = "sequence"; break;
        case '{': what = "map"; break;
        default: return fail_syntax_at_next("expected value");
    }
    return fail_data(fmt::format("invalid type: {}, expected {}", what, expected));
}

// ---- path -------------------------------------------------------------------

void Reader::push_key(std::string_view key) {
    Segment& s = path_.emplace_back();
    // A key decoded into the string buffer would be overwritten by the next string.
    if (!scratch_.empty() && key.data() >= scratch_.data() && key.data() <= scratch_.data() + scratch_.size()) {
        s.owned.assign(key);
        s.owns_key = true;
    } else {
        s.key = key;
    }
}

void Reader::push_index(std::size_t index) {
    Segment& s = path_.emplace_back();
    s.index = index;
    s.is_index = true;
}

// Joins the segments from outermost to innermost: key a, index 2, key b gives `a[2].b`. No dot
// goes before an index or at the start, and an empty path gives an empty string.
std::string Reader::path_text() const {
    std::string out;
    for (const Segment& s : path_) {
        if (s.is_index) {
            fmt::format_to(std::back_inserter(out), "[{}]", s.index);
        } else {
            if (!out.empty()) out.push_back('.');
            out.append(s.name());
        }
    }
    return out;
}

// ---- containers -------------------------------------------------------------

bool Reader::enter() {
    if (depth_ >= kMaxDepth) return fail_syntax_at_next("recursion limit exceeded");
    ++depth_;
    bump();
    return true;
}

// Moves to the next array item, consuming the comma between items but not the closing bracket,
// which close_array takes. `first` must start true and is cleared here; it tells whether a comma
// is due.
Reader::Next Reader::next_element(bool& first) {
    int c = peek_token();
    if (c == ']') return Next::End;
    if (c == ',' && !first) {
        bump();
        c = peek_token();
        // A bracket straight after a comma must be caught here, since the next call would take it
        // as a normal end.
        if (c == ']') return fail_syntax_at_next("trailing comma"), Next::Failed;
        if (c == kEnd) return fail_eof_at_next("EOF while parsing a value"), Next::Failed;
        return Next::Item;
    }
    if (c == kEnd) return fail_eof_at_next("EOF while parsing a list"), Next::Failed;
    if (!first) return fail_syntax_at_next("expected `,` or `]`"), Next::Failed;
    // A comma before the first item also arrives here, as in `[,1]`; it is reported as an Item and
    // then refused by whoever reads the value.
    first = false;
    return Next::Item;
}

// Moves to the next object key and consumes its opening quote, so string_body must follow
// directly. The closing brace is left for close_object.
Reader::Next Reader::next_key(bool& first) {
    int c = peek_token();
    if (c == '}') return Next::End;
    if (c == ',' && !first) {
        bump();
        c = peek_token();
    } else if (c == kEnd) {
        return fail_eof_at_next("EOF while parsing an object"), Next::Failed;
    } else if (!first) {
        return fail_syntax_at_next("expected `,` or `}`"), Next::Failed;
    }
    // Three cases get here: the first key, the byte after a comma, and a stray comma before the
    // first key, which the checks below refuse because it is not a quote.
    first = false;
    if (c == '"') {
        bump();
        return Next::Item;
    }
    // Only a brace after a comma reaches this line, as a brace in any other place returned
    // Next::End above.
    if (c == '}') return fail_syntax_at_next("trailing comma"), Next::Failed;
    if (c == kEnd) return fail_eof_at_next("EOF while parsing a value"), Next::Failed;
    return fail_syntax_at_next("key must be a string"), Next::Failed;
}

bool Reader::colon() {
    const int c = peek_token();
    if (c == ':') {
        bump();
        return true;
    }
    if (c == kEnd) return fail_eof_at_next("EOF while parsing an object");
    return fail_syntax_at_next("expected `:`");
}

// Consumes the closing bracket. After Next::End the bracket is known to be there; the other
// branches serve a caller that stops earlier, for example after two items of `[1,2,3]`, and report
// the surplus.
bool Reader::close_array() {
    int c = peek_token();
    if (c == ']') {
        bump();
        return true;
    }
    if (c == ',') {
        bump();
        c = peek_token();
        return fail_syntax_at_next(c == ']' ? "trailing comma" : "trailing characters");
    }
    if (c == kEnd) return fail_eof_at_next("EOF while parsing a list");
    return fail_syntax_at_next("trailing characters");
}

// Like close_array, but a comma is reported at the comma itself, without looking at what follows
// it.
bool Reader::close_object() {
    const int c = peek_token();
    if (c == '}') {
        bump();
        return true;
    }
    if (c == ',') return fail_syntax_at_next("trailing comma");
    if (c == kEnd) return fail_eof_at_next("EOF while parsing an object");
    return fail_syntax_at_next("trailing characters");
}

// Checks that nothing but the end of the text follows; call it after the outermost value, since
// value stops right behind what it read.
bool Reader::finish() {
    if (peek_token() != kEnd) return fail_syntax_at_next("trailing characters");
    return true;
}

// ---- scalars ----------------------------------------------------------------

bool Reader::literal(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ >= text_.size()) return fail_eof_at_last("EOF while parsing a value");
        if (text_[pos_++] != expected) return fail_syntax_at_last("expected ident");
    }
    return true;
}

// Reads a string whose opening quote is consumed, up to and including the closing one. Without
// escapes the result is a view of text_; with escapes it is a view of scratch_, valid only until
// the next string_body call. `out` is set only on success.
bool Reader::string_body(std::string_view& out) {
    scratch_.clear();
    bool copied = false;
    std::size_t start = pos_;
    const std::size_t size = text_.size();
    for (;;) {
        pos_ = find_string_special(text_, pos_);
        if (pos_ >= size) return fail_eof_at_last("EOF while parsing a string");
        const char c = text_[pos_];
        if (c == '"') {
            std::string_view s;
            if (copied) {
                // Adds the plain text after the last escape. For `a\nb` the buffer got "a" and a
                // line feed earlier and now gets "b", three bytes in all.
                scratch_.append(text_.data() + start, pos_ - start);
                s = scratch_;
            } else {
                s = text_.substr(start, pos_ - start);
            }
            ++pos_;
            // The check runs on the decoded bytes as a whole, after the closing quote is consumed,
            // so a bad sequence is reported at that quote.
            if (!utf8::is_valid(s)) return fail_syntax_at_last("invalid unicode code point");
            out = s;
            return true;
        }
        if (c == '\\') {
            // Saves the plain run before the escape; escape then appends the decoded character,
            // and a new run starts behind it.
            scratch_.append(text_.data() + start, pos_ - start);
            copied = true;
            ++pos_;
            if (!escape()) return false;
            start = pos_;
            continue;
        }
        ++pos_;
        return fail_syntax_at_last("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

// Decodes one escape into scratch_, with the backslash already consumed. Stepping past the letter
// first makes an unknown escape point at that letter.
bool Reader::escape() {
    if (pos_ >= text_.size()) return fail_eof_at_last("EOF while parsing a string");
    switch (text_[pos_++]) {
        case '"': scratch_.push_back('"'); return true;
        case '\\': scratch_.push_back('\\'); return true;
        case '/': scratch_.push_back('/'); return true;
        case 'b': scratch_.push_back('\b'); return true;
        case 'f': scratch_.push_back('\f'); return true;
        case 'n': scratch_.push_back('\n'); return true;
        case 'r': scratch_.push_back('\r'); return true;
        case 't': scratch_.push_back('\t'); return true;
        case 'u': return unicode_escape();
        default: return fail_syntax_at_last("invalid escape");
    }
}

bool Reader::hex4(std::uint16_t& out) {
    // pos_ never exceeds the size here, so the subtraction cannot wrap. With under four bytes
    // left, pos_ goes to the end so that the error is placed at the last byte.
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return fail_eof_at_last("EOF while parsing a string");
    }
    unsigned v = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        const int h = hex_value(static_cast<unsigned char>(text_[pos_ + i]));
        ok = ok && h >= 0;
        // A bad digit yields -1, masked to 15 here, but `ok` is then false and v is dropped. For
        // `00e9` v goes 0, 0, 0xe, 0xe9.
        v = (v << 4) | static_cast<unsigned>(h & 0xF);
    }
    pos_ += 4;
    // Tested after all four bytes are consumed, so the error points at the fourth one whichever
    // was wrong.
    if (!ok) return fail_syntax_at_last("invalid escape");
    out = static_cast<std::uint16_t>(v);
    return true;
}

// A \u escape (after the 'u'). Text must be valid Unicode, so UTF-16
// surrogates only come in pairs.
bool Reader::unicode_escape() {
    std::uint16_t n1 = 0;
    if (!hex4(n1)) return false;
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_syntax_at_last("lone leading surrogate in hex escape");
    // Outside the surrogate range one unit is a whole character and is done.
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        utf8::append(scratch_, n1);
        return true;
    }
    for (char expected : {'\\', 'u'}) {
        if (pos_ >= text_.size()) return fail_eof_at_last("EOF while parsing a string");
        if (text_[pos_++] != expected) return fail_syntax_at_last("unexpected end of hex escape");
    }
    std::uint16_t n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_syntax_at_last("lone leading surrogate in hex escape");
    utf8::append(scratch_, 0x10000 + ((static_cast<char32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)));
    return true;
}

// Checks the JSON grammar by hand while gathering an integer, then picks the kind: U64 for
// non-negative integers, I64 for negative ones, and F64 for fractions, exponents, -0 and integers
// that fit neither. Floats are converted by a second pass over the same text from `start`. The
// byte after the number is not examined.
bool Reader::number(Number& out) {
    const std::size_t start = pos_;
    const bool negative = peek_byte() == '-';
    if (negative) bump();

    if (pos_ >= text_.size()) return fail_eof_at_last("EOF while parsing a value");
    const char first = text_[pos_++];
    std::uint64_t significand = 0;
    bool is_float = false;       // a fraction, an exponent, or an integer beyond 64 bits
    bool nonzero = false;        // any digit other than 0
    std::int64_t magnitude = 0;  // rough decimal exponent, to tell overflow from underflow
    if (first == '0') {
        // JSON allows no leading zeros: `0` and `0.5` pass, `01` does not.
        if (is_digit(peek_byte())) return fail_syntax_at_next("invalid number");
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        nonzero = true;
        magnitude = 1;
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        while (is_digit(peek_byte())) {
            const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Tested before multiplying, so significand never wraps: 18446744073709551615 still
            // fits, and one more switches to float. From then on significand is stale and unused,
            // but the digits are still counted in magnitude.
            if (!is_float && (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10)))
                is_float = true;
            if (!is_float) significand = significand * 10 + digit;
            ++magnitude;
            bump();
        }
    } else {
        return fail_syntax_at_last("invalid number");
    }

    if (peek_byte() == '.') {
        bump();
        if (!is_digit(peek_byte())) {
            if (pos_ >= text_.size()) return fail_eof_at_next("EOF while parsing a value");
            return fail_syntax_at_next("invalid number");
        }
        // Zeros before the first nonzero digit lower magnitude, so a value lies between
        // 10^(magnitude-1) and 10^magnitude: 123 has 3 and 0.001 has -2.
        while (is_digit(peek_byte())) {
            if (text_[pos_] != '0') nonzero = true;
            if (!nonzero) --magnitude;
            bump();
        }
        is_float = true;
    }

    if (peek_byte() == 'e' || peek_byte() == 'E') {
        bump();
        bool negative_exp = false;
        if (peek_byte() == '+') {
            bump();
        } else if (peek_byte() == '-') {
            negative_exp = true;
            bump();
        }
        if (pos_ >= text_.size()) return fail_eof_at_last("EOF while parsing a value");
        const char e0 = text_[pos_++];
        if (!is_digit(e0)) return fail_syntax_at_last("invalid number");
        std::int32_t exp = e0 - '0';
        bool exp_overflow = false;
        constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
        while (is_digit(peek_byte())) {
            const int digit = text_[pos_] - '0';
            bump();
            // After an overflow the remaining exponent digits are still consumed, leaving pos_
            // behind the number.
            if (exp_overflow) continue;
            if (exp > kMax / 10 || (exp == kMax / 10 && digit > kMax % 10)) {
                // An exponent beyond 32 bits: infinite unless the value is zero or tiny.
                if (nonzero && !negative_exp) return fail_syntax_at_last("number out of range");
                exp_overflow = true;
            } else {
                exp = exp * 10 + digit;
            }
        }
        // Only a zero significand or a hugely negative exponent gets here, as with `0e99999999999`
        // or `1e-99999999999`; both give a zero that keeps its sign.
        if (exp_overflow) {
            out.kind = Number::Kind::F64;
            out.f = negative ? -0.0 : 0.0;
            return true;
        }
        magnitude += negative_exp ? -static_cast<std::int64_t>(exp) : exp;
        is_float = true;
    }

    if (!is_float) {
        if (!negative) {
            out.kind = Number::Kind::U64;
            out.u = significand;
        } else if (significand == 0) {
            out.kind = Number::Kind::F64;  // -0 is a float
            out.f = -0.0;
        } else if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
            out.kind = Number::Kind::I64;
            // Negating as unsigned avoids signed overflow for the smallest value: 2^63 negated is
            // again 2^63, which converts to -9223372036854775808.
            out.i = static_cast<std::int64_t>(0 - significand);
        } else {
            // Covers -9223372036854775809 down to -18446744073709551615; negative integers beyond
            // that were marked as float above.
            out.kind = Number::Kind::F64;
            out.f = -static_cast<double>(significand);
        }
        return true;
    }

    double d = 0.0;
    const auto res = std::from_chars(text_.data() + start, text_.data() + pos_, d);
    // from_chars reports overflow and underflow with the same code and leaves d alone, so
    // magnitude decides: `1e400` has 401 and fails, `1e-400` has -399 and becomes zero.
    if (res.ec == std::errc::result_out_of_range) {
        if (nonzero && magnitude > 0) return fail_syntax_at_last("number out of range");
        d = negative ? -0.0 : 0.0;  // too small: rounds to zero
    }
    out.kind = Number::Kind::F64;
    out.f = d;
    return true;
}

// ---- whole values -----------------------------------------------------------

bool Reader::value(Value& out) {
    switch (peek_token()) {
        case kEnd: return fail_eof_at_next("EOF while parsing a value");
        case 'n':
            bump();
            if (!literal("ull")) return false;
            out = Value::null();
            return true;
        case 't':
            bump();
            if (!literal("rue")) return false;
            out = Value::boolean(true);
            return true;
        case 'f':
            bump();
            if (!literal("alse")) return false;
            out = Value::boolean(false);
            return true;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            Number n;
            if (!number(n)) return false;
            switch (n.kind) {
                case Number::Kind::U64: out = Value::u64(n.u); break;
                case Number::Kind::I64: out = Value::i64(n.i); break;
                case Number::Kind::F64: out = Value::f64(n.f); break;
            }
            return true;
        }
        case '"': {
            bump();
            std::string_view s;
            if (!string_body(s)) return false;
            out = Value::string(s);
            return true;
        }
        case '[': return array_value(out);
        case '{': return object_value(out);
        default: return fail_syntax_at_next("expected value");
    }
}

bool Reader::array_value(Value& out) {
    if (!enter()) return false;
    Array items;
    bool first = true;
    for (;;) {
        const Next next = next_element(first);
        if (next == Next::Failed) return false;
        if (next == Next::End) break;
        // The index is taken before emplace_back grows the array, so the first item is [0]. On
        // failure neither pop() nor leave() runs, which does no harm because the error already
        // holds the path text and reading ends.
        push_index(items.size());
        if (!value(items.emplace_back())) return false;
        pop();
    }
    if (!close_array()) return false;
    leave();
    out = Value::array(std::move(items));
    return true;
}

bool Reader::object_value(Value& out) {
    if (!enter()) return false;
    Object members;
    // A repeated key replaces the earlier value in its place. Small objects
    // find it by scanning; large ones through an index built on demand.
    constexpr std::size_t kScanLimit = 16;
    std::unordered_map<std::string, std::size_t> index;
    bool first = true;
    for (;;) {
        const Next next = next_key(first);
        if (next == Next::Failed) return false;
        if (next == Next::End) break;
        std::string_view k;
        if (!string_body(k)) return false;
        // Needed as a copy: k may point into scratch_, which a string in the value would
        // overwrite. The path only borrows this copy, so it must not be moved from until pop()
        // below.
        std::string key(k);
        push_key(key);
        Value v;
        if (!colon() || !value(v)) return false;
        pop();

        // members.size() stands for "not found". In `{"a":1,"b":2,"a":3}` the third key finds
        // position 0, so the result is a:3, b:2.
        std::size_t found = members.size();
        if (members.size() <= kScanLimit) {
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (members[i].key == key) {
                    found = i;
                    break;
                }
            }
        } else {
            if (index.empty()) {
                // Runs once, when a key arrives with 17 members already stored. Members are never
                // removed, so the scan above is not used again for this object.
                for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].key, i);
            }
            if (auto it = index.find(key); it != index.end()) found = it->second;
        }
        if (found < members.size()) {
            members[found].value = std::move(v);
        } else {
            // The index entry must be added before push_back: key is moved from on the next line,
            // and the current size is the new member's position.
            if (!index.empty()) index.emplace(key, members.size());
            members.push_back(Member{std::move(key), std::move(v)});
        }
    }
    if (!close_object()) return false;
    leave();
    out = Value::object(std::move(members));
    return true;
}

bool Reader::skip_string() {
    // Skipped text is only checked for its escapes and control characters.
    const std::size_t size = text_.size();
    for (;;) {
        pos_ = find_string_special(text_, pos_);
        if (pos_ >= size) return fail_eof_at_last("EOF while parsing a string");
        const char c = text_[pos_++];
        if (c == '"') return true;
        if (c != '\\') return fail_syntax_at_last("control character (\\u0000-\\u001F) found while parsing a string");
        if (pos_ >= size) return fail_eof_at_last("EOF while parsing a string");
        switch (text_[pos_++]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': break;
            case 'u': {
                std::uint16_t ignored = 0;
                if (!hex4(ignored)) return false;
                break;
            }
            default: return fail_syntax_at_last("invalid escape");
        }
    }
}

// Checks grammar only and computes nothing, so `1e999` can be skipped although number would report
// it as out of range.
bool Reader::skip_number() {
    if (peek_byte() == '-') bump();
    const int first = peek_byte();
    if (first != kEnd) bump();
    if (first == '0') {
        if (is_digit(peek_byte())) return fail_syntax_at_next("invalid number");
    } else if (first >= '1' && first <= '9') {
        while (is_digit(peek_byte())) bump();
    } else {
        return fail_syntax_at_last("invalid number");
    }
    if (peek_byte() == '.') {
        bump();
        if (!is_digit(peek_byte())) return fail_syntax_at_next("invalid number");
        while (is_digit(peek_byte())) bump();
    }
    if (peek_byte() == 'e' || peek_byte() == 'E') {
        bump();
        if (peek_byte() == '+' || peek_byte() == '-') bump();
        const int e0 = peek_byte();
        if (e0 != kEnd) bump();
        if (!is_digit(e0)) return fail_syntax_at_last("invalid number");
        while (is_digit(peek_byte())) bump();
    }
    return true;
}

// Steps over one value with a loop instead of recursion, so kMaxDepth does not apply. Nothing is
// pushed on path_: an error inside skipped text carries the path of the skipped value. Each outer
// round takes a scalar or an opening bracket, and the inner loop then handles what may follow it.
bool Reader::skip() {
    // The open containers, innermost last; one byte each, so nesting costs no stack.
    std::string open;
    for (;;) {
        bool accept_comma = true;
        switch (peek_token()) {
            case kEnd: return fail_eof_at_next("EOF while parsing a value");
            case 'n':
                bump();
                if (!literal("ull")) return false;
                break;
            case 't':
                bump();
                if (!literal("rue")) return false;
                break;
            case 'f':
                bump();
                if (!literal("alse")) return false;
                break;
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                if (!skip_number()) return false;
                break;
            case '"':
                bump();
                if (!skip_string()) return false;
                break;
            case '[':
            case '{':
                open.push_back(static_cast<char>(peek_byte()));
                bump();
                // Right after an opening bracket a closing one is fine, but a comma is not: `[,`
                // leaves the inner loop and fails as a missing value.
                accept_comma = false;
                break;
            default: return fail_syntax_at_next("expected value");
        }
        if (open.empty()) return true;

        // After a value (or an opening bracket): a comma, or closing brackets.
        for (;;) {
            const int c = peek_token();
            const char frame = open.back();
            if (c == ',' && accept_comma) {
                bump();
                break;
            }
            if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
                bump();
                open.pop_back();
                if (open.empty()) return true;
                // The container just closed is itself a finished value of its parent, so a comma
                // may follow.
                accept_comma = true;
                continue;
            }
            if (c == kEnd)
                return fail_eof_at_next(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
            if (accept_comma) return fail_syntax_at_next(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            // Only an opening bracket leads here: the next byte begins the first item or key, so
            // it is left unread.
            break;
        }
        // In an object the key and colon must be passed before the next round reads the value.
        if (open.back() == '{') {
            const int c = peek_token();
            if (c == kEnd) return fail_eof_at_next("EOF while parsing an object");
            if (c != '"') return fail_syntax_at_next("key must be a string");
            bump();
            if (!skip_string() || !colon()) return false;
        }
    }
}

}  // namespace quenza::json
