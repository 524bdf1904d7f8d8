/*
 * Reads single JSON values into C++ types for the record tables. Each function peeks at the next
 * token, reports end of input or a wrong type through the reader, and only then consumes the
 * value. False means that the reader holds the error, and callers must pass it on without using
 * the output. The integer readers share one range check, and the word readers share one lookup
 * that yields an index into the caller's list.
 */
#include "quenza-model/json/field_readers.hpp"

#include <limits>

#include "debug_text.hpp"

namespace quenza::detail {
namespace {

using json::Number;
using json::Reader;

bool is_number_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// Reads an integer within [min, max]: a negative or too large integer is an
// invalid value, a fraction, an exponent or a -0 an invalid type.
bool read_integer(Reader& r, std::int64_t min, std::uint64_t max, std::string_view name, Number& n) {
    // Looking before consuming lets a wrong token be reported as an invalid type that names the
    // expected one, rather than as a malformed number.
    const int c = r.peek_token();
    if (c == Reader::kEnd) return r.fail_eof_at_next("EOF while parsing a value");
    if (!is_number_start(c)) return r.fail_invalid_type(name);
    if (!r.number(n)) return false;
    switch (n.kind) {
        case Number::Kind::U64:
            // Each kind needs only one bound checked. For a 16-bit unsigned target, 65536 fails
            // here against 65535, and -1 fails below against 0.
            if (n.u <= max) return true;
            return r.fail_data(fmt::format("invalid value: integer `{}`, expected {}", n.u, name));
        case Number::Kind::I64:
            if (n.i >= min) return true;
            return r.fail_data(fmt::format("invalid value: integer `{}`, expected {}", n.i, name));
        case Number::Kind::F64: break;
    }
    return r.fail_data(fmt::format("invalid type: {}, expected {}", Reader::describe(n), name));
}

template <class Int>
bool read_int(Reader& r, Int& out, std::string_view name) {
    Number n;
    if (!read_integer(r, static_cast<std::int64_t>(std::numeric_limits<Int>::min()),
                      static_cast<std::uint64_t>(std::numeric_limits<Int>::max()), name, n))
        return false;
    // The range check has already passed, so neither cast can lose digits.
    out = n.kind == Number::Kind::U64 ? static_cast<Int>(n.u) : static_cast<Int>(n.i);
    return true;
}

// The choices of an unknown-word error: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> words) {
    if (words.size() == 1) return fmt::format("`{}`", words[0]);
    if (words.size() == 2) return fmt::format("`{}` or `{}`", words[0], words[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out.append(", ");
        fmt::format_to(std::back_inserter(out), "`{}`", words[i]);
    }
    return out;
}

// The word of a string whose opening quote was consumed.
bool read_word_text(Reader& r, std::span<const std::string_view> words, std::size_t& index) {
    std::string_view s;
    if (!r.string_body(s)) return false;
    // The match is exact, including case, and index is written only when a word is found.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == s) {
            index = i;
            return true;
        }
    }
    return r.fail_data(fmt::format("unknown variant `{}`, expected {}", s, one_of(words)));
}

}  // namespace

bool read_text(Reader& r, std::string& out) {
    const int c = r.peek_token();
    if (c == Reader::kEnd) return r.fail_eof_at_next("EOF while parsing a value");
    if (c != '"') return r.fail_invalid_type("a string");
    r.bump();
    std::string_view s;
    if (!r.string_body(s)) return false;
    out.assign(s);
    return true;
}

bool read_bool(Reader& r, bool& out) {
    const int c = r.peek_token();
    if (c == Reader::kEnd) return r.fail_eof_at_next("EOF while parsing a value");
    if (c == 't') {
        r.bump();
        // Set before the rest of the word is checked, so after a failure such as "trx" out may
        // already have changed.
        out = true;
        return r.literal("rue");
    }
    if (c == 'f') {
        r.bump();
        out = false;
        return r.literal("alse");
    }
    return r.fail_invalid_type("a boolean");
}

bool read_count(Reader& r, std::uint64_t& out) { return read_int(r, out, type_name::kU64); }
bool read_u32(Reader& r, std::uint32_t& out) { return read_int(r, out, type_name::kU32); }
bool read_u16(Reader& r, std::uint16_t& out) { return read_int(r, out, type_name::kU16); }
bool read_i32(Reader& r, std::int32_t& out) { return read_int(r, out, type_name::kI32); }
bool read_i64(Reader& r, std::int64_t& out) { return read_int(r, out, type_name::kI64); }

bool read_f64(Reader& r, double& out) {
    const int c = r.peek_token();
    if (c == Reader::kEnd) return r.fail_eof_at_next("EOF while parsing a value");
    if (!is_number_start(c)) return r.fail_invalid_type(type_name::kF64);
    Number n;
    if (!r.number(n)) return false;
    switch (n.kind) {
        // Whole numbers are accepted as well. Beyond 2^53 the conversion may round:
        // 9007199254740993 becomes 9007199254740992.
        case Number::Kind::U64: out = static_cast<double>(n.u); break;
        case Number::Kind::I64: out = static_cast<double>(n.i); break;
        case Number::Kind::F64: out = n.f; break;
    }
    return true;
}

bool read_char(Reader& r, char32_t& out) {
    const int c = r.peek_token();
    if (c == Reader::kEnd) return r.fail_eof_at_next("EOF while parsing a value");
    if (c != '"') return r.fail_invalid_type("a character");
    r.bump();
    std::string_view s;
    if (!r.string_body(s)) return false;
    // The reader hands out valid UTF-8 only: one scalar value is one lead byte
    // followed by its continuation bytes.
    const auto lead = s.empty() ? 0u : static_cast<unsigned char>(s[0]);
    // The lead byte tells how long one character is, and any other size is refused. "ab" expects 1
    // byte but has 2; an empty string gets lead 0, expects 1 and has 0.
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (s.size() != len) {
        std::string what = "string ";
        append_debug_string(what, s);
        return r.fail_data(fmt::format("invalid value: {}, expected a character", what));
    }
    if (len == 1) {
        out = lead;
    } else {
        // The mask keeps the payload bits of the lead byte, and each further byte adds six. For C3
        // A9, C3 & 1F is 3, and (3 << 6) | 29 gives E9.
        char32_t cp = lead & (0x7Fu >> len);
        for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
        out = cp;
    }
    return true;
}

bool read_any(Reader& r, json::Value& out) { return r.value(out); }

// Takes a word either as a plain string or as the only key of an object whose value is null. Other
// tokens are a syntax error here, not an invalid type as in the readers above.
bool read_word(Reader& r, std::span<const std::string_view> words, std::size_t& index) {
    const int c = r.peek_token();
    if (c == '"') {
        r.bump();
        return read_word_text(r, words, index);
    }
    if (c == Reader::kEnd) return r.fail_eof_at_next("EOF while parsing a value");
    if (c != '{') return r.fail_syntax_at_next("expected value");

    // {"word": null}
    if (!r.enter()) return false;
    const int k = r.peek_token();
    if (k == Reader::kEnd) return r.fail_eof_at_next("EOF while parsing a value");
    if (k != '"') return r.fail_invalid_type("variant identifier");
    r.bump();
    if (!read_word_text(r, words, index) || !r.colon()) return false;
    // Puts the word on the reader's path while its value is read; pop() takes it off again once
    // the null is complete.
    r.push_key(words[index]);
    const int v = r.peek_token();
    if (v == Reader::kEnd) return r.fail_eof_at_next("EOF while parsing a value");
    if (v != 'n') return r.fail_invalid_type("unit");
    r.bump();
    if (!r.literal("ull")) return false;
    r.pop();
    r.leave();
    // Nothing but the closing brace may follow, so a second key or a trailing comma is refused.
    const int end = r.peek_token();
    if (end == '}') {
        r.bump();
        return true;
    }
    if (end == Reader::kEnd) return r.fail_eof_at_last("EOF while parsing an object");
    return r.fail_syntax_at_last("expected value");
}

}  // namespace quenza::detail
