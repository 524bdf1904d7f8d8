/*
 * Pins the exact text the JSON writer produces for numbers, strings and nested layouts. Tables
 * compare the output with literals, a seeded random test parses formatted doubles back, and the
 * layout test sends one value through both to_compact and to_pretty.
 */
#include "quenza-model/json/writer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace quenza::json;

TEST(JsonWriter, FloatsTakeTheShortestFormWithAFractionOrExponent) {
    // Large values change to an exponent between 1e15, still written out with `.0`, and 1e16;
    // small ones between 0.00001 and 1e-6.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.5, "1.5"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1e20, "1e20"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {1e-6, "1e-6"},
        {1.25e-7, "1.25e-7"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.789, "123456.789"},
        {-2.5, "-2.5"},
        {9007199254740992.0, "9007199254740992.0"},
    };
    for (const Case& c : cases) {
        std::string out;
        append_f64(out, c.value);
        EXPECT_EQ(out, c.text) << "for " << c.text;
    }
}

TEST(JsonWriter, NonFiniteFloatsAreNull) {
    for (double d : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(to_compact(Value::f64(d)), "null");
    }
    std::string out;
    // append_f32 has its own entry point, so its null is checked apart from the one reached
    // through Value::f64.
    append_f32(out, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(out, "null");
}

TEST(JsonWriter, FloatsReadBackExactly) {
    std::mt19937_64 rng(42);
    for (int i = 0; i < 100000; ++i) {
        // Raw random bits reach the whole exponent range, subnormals included; infinities and NaN
        // have no number text and are skipped below.
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) continue;
        char buf[64];
        std::size_t n = format_f64(d, buf);
        double back = 0;
        auto r = std::from_chars(buf, buf + n, back);
        ASSERT_EQ(r.ptr, buf + n) << std::string(buf, n);
        // Comparing bytes instead of using `==` also catches a lost sign on -0.0.
        ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << std::string(buf, n);
        // Without a point or an exponent the text would read back as an integer.
        ASSERT_TRUE(std::memchr(buf, '.', n) || std::memchr(buf, 'e', n)) << std::string(buf, n);
    }
}

TEST(JsonWriter, Float32Forms) {
    // The limits differ from those of doubles: 1e13f already takes an exponent, while 1e-6f is
    // still written in plain digits.
    struct Case {
        float value;
        const char* text;
    } cases[] = {{100.0f, "100.0"}, {40.0f, "40.0"}, {12.5f, "12.5"}, {100.0f / 3.0f, "33.333332"}, {0.0f, "0.0"},
                 {-0.0f, "-0.0"},   {1e20f, "1e20"}, {1e13f, "1e13"}, {1e12f, "1000000000000.0"},   {1e-6f, "0.000001"},
                 {1e-7f, "1e-7"}};
    for (const Case& c : cases) {
        std::string out;
        append_f32(out, c.value);
        EXPECT_EQ(out, c.text);
    }
}

TEST(JsonWriter, StringEscapes) {
    std::string s = "q\" b\\ /\b\f\n\r\t";
    s.push_back('\x01');
    s.push_back('\x1f');
    // Byte 0x7f and the multi-byte characters pass through unescaped, as does the slash.
    s.push_back('\x7f');
    s += "é😀";
    EXPECT_EQ(to_compact(Value::string(s)),
              "\"q\\\" b\\\\ /\\b\\f\\n\\r\\t\\u0001\\u001f\x7f"
              "é😀\"");
    // The explicit length keeps the NUL; a plain C string would end after the first letter.
    std::string with_nul("a\0b", 3);
    EXPECT_EQ(to_compact(Value::string(with_nul)), "\"a\\u0000b\"");
}

TEST(JsonWriter, CompactAndPrettyLayouts) {
    // Empty containers stay on one line, even in the pretty form.
    Value inner = Value::object({Member{"x", Value::array({})}, Member{"y", Value::object({})}});
    Value v = Value::object(
        {Member{"a", Value::u64(1)}, Member{"b", Value::array({Value::i64(-2), inner})}, Member{"c", Value::null()}});
    EXPECT_EQ(to_compact(v), R"({"a":1,"b":[-2,{"x":[],"y":{}}],"c":null})");
    EXPECT_EQ(to_pretty(v),
              "{\n"
              "  \"a\": 1,\n"
              "  \"b\": [\n"
              "    -2,\n"
              "    {\n"
              "      \"x\": [],\n"
              "      \"y\": {}\n"
              "    }\n"
              "  ],\n"
              "  \"c\": null\n"
              "}");
    EXPECT_EQ(to_compact(Value::u64(18446744073709551615ull)), "18446744073709551615");
    EXPECT_EQ(to_compact(Value::i64(INT64_MIN)), "-9223372036854775808");
}
