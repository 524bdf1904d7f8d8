/*
 * Turns values into JSON text, appending to a string that the caller owns. write_compact handles
 * every kind and recurses into containers; write_pretty adds line breaks and indentation for
 * arrays and objects and hands everything else to write_compact. Numbers pass through the append
 * functions, where floats get their layout from layout_shortest, and keys and string values share
 * append_string.
 */
#include "quenza-model/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quenza::json {
namespace {

// Lays out the shortest digits of a finite float the way the wire format wants:
// plain decimal while the decimal point stays near the digits, scientific
// notation otherwise. `max_int` and `min_frac` are the thresholds of the type
// (16 and -5 for 64-bit floats, 13 and -6 for 32-bit floats).
template <class F>
std::size_t layout_shortest(F value, char* out, int max_int, int min_frac) {
    // Without a precision, to_chars gives the fewest digits that read back to the same F. `out`
    // has no bounds check, so callers must supply room; a 64-bit result takes at most 24
    // characters.
    char sci[48];
    auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    const char* end = res.ptr;
    char* o = out;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    char digits[24];
    int n = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') digits[n++] = *p;
        ++p;
    }
    int exp10 = 0;
    // from_chars accepts a minus sign but no plus, so a plus is stepped over.
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp10);
    // digits d1 d2 ... dn with value d1.d2...dn * 10^exp10
    const int k = exp10 - (n - 1);  // exponent of the last digit
    const int kk = exp10 + 1;       // position of the decimal point
    // Whole numbers: 1500 has digits 15 and exp10 3, so k is 2 and kk is 4. Two zeros and ".0" are
    // added, giving 1500.0, which stays recognisable as a float.
    if (k >= 0 && kk <= max_int) {
        std::memcpy(o, digits, n);
        o += n;
        for (int i = 0; i < k; ++i) *o++ = '0';
        *o++ = '.';
        *o++ = '0';
    } else if (kk > 0 && kk <= max_int) {
        // The point falls among the digits: 1234.5 has kk 4, so four digits go before it and one
        // after.
        std::memcpy(o, digits, kk);
        o += kk;
        *o++ = '.';
        std::memcpy(o, digits + kk, n - kk);
        o += n - kk;
    } else if (kk > min_frac && kk <= 0) {
        *o++ = '0';
        *o++ = '.';
        // 0.00012 has digits 12 and kk -3, so three zeros follow "0.".
        for (int i = 0; i < -kk; ++i) *o++ = '0';
        std::memcpy(o, digits, n);
        o += n;
    } else {
        *o++ = digits[0];
        // A single digit takes no point: 1e16 has kk 17, over the 64-bit limit, and becomes
        // `1e16`, while 1.5e-7 keeps its point.
        if (n > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, n - 1);
            o += n - 1;
        }
        *o++ = 'e';
        o = std::to_chars(o, o + 8, kk - 1).ptr;
    }
    return static_cast<std::size_t>(o - out);
}

constexpr char kHex[] = "0123456789abcdef";

// Bytes that need an escape: control characters, the double quote and the backslash.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void write_pretty_indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

}  // namespace

// Writes no terminator and returns the length. d must be finite, which append_f64 checks before
// calling.
std::size_t format_f64(double d, char* buf) { return layout_shortest(d, buf, 16, -5); }
// Works on the float itself, not widened to double, so 0.1f gives 0.1 rather than the longer
// digits of its double value.
std::size_t format_f32(float f, char* buf) { return layout_shortest(f, buf, 13, -6); }

void append_u64(std::string& out, std::uint64_t n) {
    // The longest 64-bit integer takes 20 characters, sign included, so to_chars cannot run out of
    // room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void append_f64(std::string& out, double d) {
    // JSON has no form for infinity or NaN, so these become null and do not read back as numbers.
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    char buf[48];
    out.append(buf, format_f64(d, buf));
}

void append_f32(std::string& out, float f) {
    if (!std::isfinite(f)) {
        out.append("null");
        return;
    }
    char buf[48];
    out.append(buf, format_f32(f, buf));
}

// Copies stretches that need no escape in one go: `run` marks the start of text not yet written.
// Bytes of 0x80 and above pass unchanged, so UTF-8 in s is neither checked nor altered.
void append_string(std::string& out, std::string_view s) {
    out.push_back('"');
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    for (; p < end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!needs_escape(c)) continue;
        out.append(run, p);
        char esc[6] = {'\\', 0, 0, 0, 0, 0};
        std::size_t len = 2;
        switch (c) {
            case '"': esc[1] = '"'; break;
            case '\\': esc[1] = '\\'; break;
            case '\b': esc[1] = 'b'; break;
            case '\t': esc[1] = 't'; break;
            case '\n': esc[1] = 'n'; break;
            case '\f': esc[1] = 'f'; break;
            case '\r': esc[1] = 'r'; break;
            default:
                esc[1] = 'u';
                esc[2] = '0';
                esc[3] = '0';
                esc[4] = kHex[c >> 4];
                esc[5] = kHex[c & 0xF];
                len = 6;
        }
        out.append(esc, len);
        run = p + 1;
    }
    // Writes what follows the last escape, or the whole string if there was none.
    out.append(run, end);
    out.push_back('"');
}

// Writes members in stored order without spaces. Recursion goes as deep as the value is nested.
void write_compact(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Kind::Null: out.append("null"); break;
        case Kind::Bool: out.append(v.as_bool() ? "true" : "false"); break;
        case Kind::U64: append_u64(out, v.as_u64()); break;
        case Kind::I64: append_i64(out, v.as_i64()); break;
        case Kind::F64: append_f64(out, v.as_f64()); break;
        case Kind::String: append_string(out, v.as_string()); break;
        case Kind::Array: {
            out.push_back('[');
            bool first = true;
            for (const Value& item : v.as_array()) {
                if (!first) out.push_back(',');
                first = false;
                write_compact(out, item);
            }
            out.push_back(']');
            break;
        }
        case Kind::Object: {
            out.push_back('{');
            bool first = true;
            for (const Member& m : v.as_object()) {
                if (!first) out.push_back(',');
                first = false;
                append_string(out, m.key);
                out.push_back(':');
                write_compact(out, m.value);
            }
            out.push_back('}');
            break;
        }
    }
}

// `level` is the indentation of the line on which the value starts. The opening bracket goes where
// the text now ends, items go one level deeper, and the closing bracket returns to `level`.
void write_pretty(std::string& out, const Value& v, int level) {
    switch (v.kind()) {
        case Kind::Array: {
            const Array& items = v.as_array();
            // Empty containers stay on one line; without this case the brackets would enclose a
            // blank line.
            if (items.empty()) {
                out.append("[]");
                return;
            }
            out.append("[\n");
            for (std::size_t i = 0; i < items.size(); ++i) {
                // The separator comes before each item but the first, so no comma trails the last
                // one.
                if (i) out.append(",\n");
                write_pretty_indent(out, level + 1);
                write_pretty(out, items[i], level + 1);
            }
            out.push_back('\n');
            write_pretty_indent(out, level);
            out.push_back(']');
            return;
        }
        case Kind::Object: {
            const Object& members = v.as_object();
            if (members.empty()) {
                out.append("{}");
                return;
            }
            out.append("{\n");
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i) out.append(",\n");
                write_pretty_indent(out, level + 1);
                append_string(out, members[i].key);
                out.append(": ");
                write_pretty(out, members[i].value, level + 1);
            }
            out.push_back('\n');
            write_pretty_indent(out, level);
            out.push_back('}');
            return;
        }
        default: write_compact(out, v); return;
    }
}

std::string to_compact(const Value& value) {
    std::string s;
    write_compact(s, value);
    return s;
}

std::string to_pretty(const Value& value) {
    std::string s;
    write_pretty(s, value);
    return s;
}

}  // namespace quenza::json
