// The JSON reader on its own: any-JSON values and skipped values, with the
// exact texts and positions of syntax and end-of-input errors.
#include "quenza-model/json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "quenza-model/json/writer.hpp"

using namespace quenza;
using json::Reader;
using json::Value;
using Kind = JsonReadError::Kind;

namespace {

// Reads one whole document as a value; "OK <compact text>" or the error's text.
std::string read_value(std::string_view text, Kind* kind = nullptr) {
    Reader r(text);
    Value v;
    // The order matters: finish() runs only if a value was read, and it refuses anything but
    // whitespace after it, as in `[1] x`. Writing the value back as compact text lets a whole tree
    // be compared as one string.
    if (r.value(v) && r.finish()) return "OK " + json::to_compact(v);
    // Set on failure only; after a successful read the caller's variable keeps what it held.
    if (kind) *kind = r.error().kind;
    return r.error().text();
}

// Skips one whole document; "OK" or the error's text.
std::string skip_value(std::string_view text) {
    Reader r(text);
    // Follows the same two steps as read_value, but skip() builds no value, so success has nothing
    // more to show than "OK".
    if (r.skip() && r.finish()) return "OK";
    return r.error().text();
}

// For example, nested(2, "1") gives `[[1]]`. With no inner text the innermost list is empty.
std::string nested(std::size_t levels, std::string_view inner = "") {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

}  // namespace

// Positions follow what the reader has consumed. An error about an unexpected byte includes that
// byte, so `[1 2]` fails at column 4, while running out of input gives the last byte, so `[1,2`
// also ends at column 4. The rows often come in pairs that differ only in whether the input ends
// or goes on wrongly, which decides between EndOfInput and Syntax.
TEST(JsonReader, SyntaxAndEndOfInputErrors) {
    std::string deep_path;  // the path of the 128th level: 127 element indices
    // The outermost list is the document itself and adds no index. The bracket at column 128 is
    // therefore reached through 127 steps of `[0]`, one fewer than its level.
    for (int i = 0; i < 127; ++i) deep_path += "[0]";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
        Kind kind;
    } cases[] = {
        {"empty body", "", "EOF while parsing a value at line 1 column 0", Kind::EndOfInput},
        {"unclosed list", "[1,2", "EOF while parsing a list at line 1 column 4", Kind::EndOfInput},
        {"unclosed object", "{\"a\":1", "EOF while parsing an object at line 1 column 6", Kind::EndOfInput},
        {"unclosed string", "\"abc", "EOF while parsing a string at line 1 column 4", Kind::EndOfInput},
        {"comma then end", "[1,", "EOF while parsing a value at line 1 column 3", Kind::EndOfInput},
        {"literal cut short", "nul", "EOF while parsing a value at line 1 column 3", Kind::EndOfInput},
        {"lone minus", "-", "EOF while parsing a value at line 1 column 1", Kind::EndOfInput},
        {"fraction without digits at end", "1.", "EOF while parsing a value at line 1 column 2", Kind::EndOfInput},
        {"exponent without digits at end", "1e", "EOF while parsing a value at line 1 column 2", Kind::EndOfInput},
        {"escape at end", "\"ab\\", "EOF while parsing a string at line 1 column 4", Kind::EndOfInput},
        {"short hex escape at end", "\"\\u12\"", "EOF while parsing a string at line 1 column 6", Kind::EndOfInput},
        {"missing colon keeps the key in the path", "{\"a\" 1}", "a: expected `:` at line 1 column 6", Kind::Syntax},
        {"list separator", "[1 2]", "expected `,` or `]` at line 1 column 4", Kind::Syntax},
        {"object separator", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8", Kind::Syntax},
        {"misspelt literal", "nulx", "expected ident at line 1 column 4", Kind::Syntax},
        {"capitalised literal", "True", "expected value at line 1 column 1", Kind::Syntax},
        {"closing bracket as value", "]", "expected value at line 1 column 1", Kind::Syntax},
        {"comma before first element", "[,1]", "[0]: expected value at line 1 column 2", Kind::Syntax},
        {"trailing comma in list", "[1,]", "trailing comma at line 1 column 4", Kind::Syntax},
        {"trailing comma in object", "{\"a\":1,}", "trailing comma at line 1 column 8", Kind::Syntax},
        {"number as key", "{1:2}", "key must be a string at line 1 column 2", Kind::Syntax},
        {"unknown escape", "\"\\x\"", "invalid escape at line 1 column 3", Kind::Syntax},
        {"bad hex digit", "\"\\u12G4\"", "invalid escape at line 1 column 7", Kind::Syntax},
        {"leading zero", "01", "invalid number at line 1 column 2", Kind::Syntax},
        {"minus without digit", "-a", "invalid number at line 1 column 2", Kind::Syntax},
        {"fraction without digits", "1.e5", "invalid number at line 1 column 3", Kind::Syntax},
        {"exponent without digits", "1e+x", "invalid number at line 1 column 4", Kind::Syntax},
        {"float beyond double range", "1e400", "number out of range at line 1 column 5", Kind::Syntax},
        {"negative float beyond range", "[-17.5e308]", "[0]: number out of range at line 1 column 10", Kind::Syntax},
        {"exponent beyond 32 bits stops at the overflowing digit", "1e99999999999",
         "number out of range at line 1 column 12", Kind::Syntax},
        {"lead surrogate without its pair", "\"\\ud800\"", "unexpected end of hex escape at line 1 column 8",
         Kind::Syntax},
        {"lead surrogate before another escape", "\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9",
         Kind::Syntax},
        {"trail surrogate alone", "\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7",
         Kind::Syntax},
        {"lead surrogate with a non-trail", "\"\\ud800\\u0041\"",
         "lone leading surrogate in hex escape at line 1 column 13", Kind::Syntax},
        {"invalid UTF-8 reported at the closing quote", "[\"a\xff\"]",
         "[0]: invalid unicode code point at line 1 column 5", Kind::Syntax},
        {"UTF-8 encoded surrogate", "\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5", Kind::Syntax},
        {"overlong UTF-8", "\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4", Kind::Syntax},
        {"raw tab in string", "\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3", Kind::Syntax},
        {"raw line feed in string counts as the next line", "\"a\nb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0", Kind::Syntax},
        {"second value", "[1] x", "trailing characters at line 1 column 5", Kind::Syntax},
        {"lines and columns", "\n\n  [1,\n 2 x", "expected `,` or `]` at line 4 column 4", Kind::Syntax},
        {"carriage returns are not line breaks", "\r\r[1 2]", "expected `,` or `]` at line 1 column 6", Kind::Syntax},
        {"path of an element", "{\"a\":[0,{\"b\":[1,tru]}]}", "a[1].b[1]: expected ident at line 1 column 20",
         Kind::Syntax},
        {"127 levels are read", nested(127, "1"), "OK " + nested(127, "1"), Kind::Syntax},
        {"a 128th level is refused at its bracket", nested(128),
         deep_path + ": recursion limit exceeded at line 1 column 128", Kind::Syntax},
    };
    for (const Case& c : cases) {
        // No row expects Data, so a read that failed without setting the kind would be noticed
        // below.
        Kind kind = Kind::Data;
        EXPECT_EQ(read_value(c.text, &kind), c.error) << c.name;
        // True when the expected text does not begin with "OK". The row that reads 127 levels
        // succeeds, so its kind is never set by read_value and must not be compared.
        if (c.error.rfind("OK", 0) != 0) {
            EXPECT_EQ(kind, c.kind) << c.name;
        }
    }
}

// An integer without sign is U64 if it fits and a negative one is I64 if it fits. Everything else,
// including any number with a fraction or exponent, becomes F64.
TEST(JsonReader, NumbersKeepTheirKind) {
    struct Case {
        const char* name;
        const char* text;
        json::Kind kind;
        double value;  // compared as double; exact integers are checked below
    } cases[] = {
        {"zero", "0", json::Kind::U64, 0},
        {"largest u64", "18446744073709551615", json::Kind::U64, 18446744073709551615.0},
        {"u64 plus one becomes a float", "18446744073709551616", json::Kind::F64, 18446744073709551616.0},
        {"minus zero is a float", "-0", json::Kind::F64, -0.0},
        {"smallest i64", "-9223372036854775808", json::Kind::I64, -9223372036854775808.0},
        {"below i64 becomes a float", "-9223372036854775809", json::Kind::F64, -9223372036854775808.0},
        {"fraction", "1.0", json::Kind::F64, 1.0},
        {"exponent", "1e3", json::Kind::F64, 1000.0},
        {"tiny rounds to zero", "1e-400", json::Kind::F64, 0.0},
        {"huge exponent of zero", "0e99999999999", json::Kind::F64, 0.0},
        {"huge negative exponent", "1e-99999999999", json::Kind::F64, 0.0},
        {"subnormal", "5e-324", json::Kind::F64, 5e-324},
        {"largest double", "1.7976931348623157e308", json::Kind::F64, 1.7976931348623157e308},
        // Correct rounding of a halfway case that naive parsers get wrong.
        {"correctly rounded", "9007199254740993.0", json::Kind::F64, 9007199254740992.0},
        {"correctly rounded long mantissa", "2.2250738585072011e-308", json::Kind::F64, 2.2250738585072011e-308},
    };
    for (const Case& c : cases) {
        Reader r(c.text);
        Value v;
        // finish() matters here too: without it a number that was read only in part could pass.
        // The error text after `<<` is evaluated only if the check fails.
        ASSERT_TRUE(r.value(v) && r.finish()) << c.name << ": " << r.error().text();
        // The value alone cannot tell the rows apart. As doubles, 18446744073709551615 and
        // 18446744073709551616 are the same number, 2^64, so only the kind shows that the first
        // was kept as an integer.
        EXPECT_EQ(v.kind(), c.kind) << c.name;
        // Compared exactly, without tolerance, because rounding is under test. 9007199254740993 is
        // 2^53 + 1, halfway between two doubles, and the tie goes to the even one,
        // 9007199254740992.
        EXPECT_EQ(v.to_f64(), c.value) << c.name;
        // Needed because -0.0 == 0.0 holds, so the check above would accept a lost sign for `-0`.
        EXPECT_EQ(std::signbit(v.to_f64()), std::signbit(c.value)) << c.name;
    }
    Reader big("[18446744073709551615,-9223372036854775808]");
    Value v;
    ASSERT_TRUE(big.value(v));
    // Read through the integer accessors, since a double cannot hold 2^64 - 1 and would hide an
    // error in the last digits.
    EXPECT_EQ(v.as_array()[0].as_u64(), 18446744073709551615ull);
    EXPECT_EQ(v.as_array()[1].as_i64(), INT64_MIN);
}

TEST(JsonReader, ValuesAsWritten) {
    struct Case {
        const char* name;
        const char* text;
        const char* compact;
    } cases[] = {
        {"escapes decoded", R"(["a\"b\\c\/d\b\f\n\r\t"])", R"(["a\"b\\c/d\b\f\n\r\t"])"},
        {"unicode escapes", R"(["\u00e9\u0000\ud83d\ude00"])", "[\"\xc3\xa9\\u0000\xf0\x9f\x98\x80\"]"},
        {"objects keep document order", R"({"b":1,"a":[true,false,null],"c":{}})",
         R"({"b":1,"a":[true,false,null],"c":{}})"},
        {"a repeated key replaces the value in its place", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {"whitespace between tokens", " \t\r\n[ 1 ,\n\"x\" ] \n", R"([1,"x"])"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_value(c.text), std::string("OK ") + c.compact) << c.name;

    // A large object finds repeated keys through its index.
    std::string text = "{";
    for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Repeats one key from the middle and the very last one, so the text has 42 members but only
    // 40 distinct keys.
    text += "\"k3\":\"again\",\"k39\":null}";
    Reader r(text);
    Value v;
    ASSERT_TRUE(r.value(v));
    ASSERT_EQ(v.as_object().size(), 40u);
    // The new value sits at index 3, where k3 first stood, and has changed from a number to a
    // string.
    EXPECT_EQ(v.as_object()[3].value, Value::string("again"));
    // Null replaces the old value like any other; it does not remove the member.
    EXPECT_EQ(v.as_object()[39].value, Value::null());
}

// Skipping checks brackets, separators, escapes and the shape of numbers, but not surrogate pairs,
// UTF-8 or number range. Nesting has no limit either, so bodies that value() refuses can pass
// here.
TEST(JsonReader, SkippingChecksFormButNotContent) {
    std::string deep_objects;
    // Nests objects as well as lists, since closing a level must restore which of the two kinds
    // surrounds it.
    for (int i = 0; i < 100000; ++i) deep_objects += "{\"a\":";
    deep_objects += "1" + std::string(100000, '}');
    struct Case {
        const char* name;
        std::string text;
        // Texts differ from those of value() in two ways. No path is given: `["\q"]` fails without
        // a leading `[0]: `. And `[1,]` is reported as `expected value`, not as a trailing comma,
        // though at the same column 4.
        const char* result;
    } cases[] = {
        {"deep lists have no limit", nested(500000), "OK"},
        {"deep objects have no limit", deep_objects, "OK"},
        {"objects opened without end", std::string(200000, '{'), "key must be a string at line 1 column 2"},
        {"lone surrogates are not checked", R"(["\udc00","\ud800x"])", "OK"},
        {"invalid UTF-8 is not checked", "[\"\xff\"]", "OK"},
        {"numbers out of range are not checked", "[1e400,-0,18446744073709551616]", "OK"},
        {"escapes are checked", R"(["\q"])", "invalid escape at line 1 column 4"},
        {"a comma needs a value after it", "[1,]", "expected value at line 1 column 4"},
        {"a comma needs a key after it", "{\"a\":1,}", "key must be a string at line 1 column 8"},
        {"leading zero", "[00]", "invalid number at line 1 column 3"},
        {"lone minus", "[-]", "invalid number at line 1 column 3"},
        {"fraction without digits", "[1.]", "invalid number at line 1 column 4"},
        {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"list separator", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"object separator", "{\"a\":1 2}", "expected `,` or `}` at line 1 column 8"},
        {"mismatched bracket", "[1}", "expected `,` or `]` at line 1 column 3"},
        {"cut short in a deep list", nested(300000).substr(0, 300001),
         "EOF while parsing a list at line 1 column 300001"},
        {"cut short in an object", "{\"a\":{", "EOF while parsing an object at line 1 column 6"},
        {"control character in a skipped string", "[\"a\tb\"]",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
    };
    // The row cut short in a deep list keeps 300000 opening brackets and one closing bracket. The
    // innermost list is complete, so the input ends while the list around it waits for a comma or
    // bracket, at column 300001.
    for (const Case& c : cases) EXPECT_EQ(skip_value(c.text), c.result) << c.name;
}
