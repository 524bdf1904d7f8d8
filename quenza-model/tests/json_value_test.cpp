/*
 * Checks the JSON value type by itself: which integer kind is stored, how texts of several lengths
 * survive copy and move, how objects replace members, and that copied containers are independent.
 * Each test builds its own values, so nothing is shared and the order of the tests does not
 * matter.
 */
#include "quenza-model/json/value.hpp"

#include <gtest/gtest.h>

#include <string>

using quenza::json::Kind;
using quenza::json::Value;

TEST(JsonValue, IntegersKeepTheirKinds) {
    EXPECT_EQ(Value::i64(5).kind(), Kind::U64);
    EXPECT_EQ(Value::i64(0).kind(), Kind::U64);
    EXPECT_EQ(Value::i64(-1).kind(), Kind::I64);
    EXPECT_EQ(Value::u64(UINT64_MAX).as_u64(), UINT64_MAX);
    EXPECT_EQ(Value::i64(INT64_MIN).as_i64(), INT64_MIN);
    // Equality compares the kind as well as the number, and it tells the two zeros apart although
    // `==` on doubles calls them equal.
    EXPECT_NE(Value::u64(1), Value::f64(1.0));
    EXPECT_NE(Value::f64(0.0), Value::f64(-0.0));
}

TEST(JsonValue, TextsInlineAndOnTheHeapBehaveAlike) {
    for (std::size_t len : {0u, 1u, 21u, 22u, 23u, 37u, 38u, 39u, 200u}) {
        std::string text(len, 'x');
        // A distinct last byte exposes a copy that loses or overwrites the final character.
        if (len) text[len - 1] = 'y';
        Value v = Value::string(text);
        EXPECT_TRUE(v.is_string());
        EXPECT_EQ(v.as_string(), text);
        Value copy = v;
        EXPECT_EQ(copy.as_string(), text);
        EXPECT_EQ(copy, v);
        Value moved = std::move(copy);
        EXPECT_EQ(moved.as_string(), text);
        EXPECT_TRUE(copy.is_null());  // NOLINT(bugprone-use-after-move): moved-from values are null
        moved = v;
        EXPECT_EQ(moved.as_string(), text);
    }
}

TEST(JsonValue, NestedValuesCopyDeeply) {
    Value arr = Value::array({Value::u64(1), Value::string(std::string(40, 'a'))});
    Value obj = Value::object({});
    obj.set("b", arr);
    obj.set("a", Value::null());
    obj.set("b", Value::boolean(true));  // replaces in place
    ASSERT_EQ(obj.as_object().size(), 2u);
    // A repeated key keeps its first position, so "b" stays ahead of "a".
    EXPECT_EQ(obj.as_object()[0].key, "b");
    EXPECT_EQ(*obj.find("b"), Value::boolean(true));
    EXPECT_EQ(obj.find("missing"), nullptr);

    Value copy = arr;
    copy.as_array().push_back(Value::null());
    EXPECT_EQ(arr.as_array().size(), 2u);
    EXPECT_EQ(copy.as_array().size(), 3u);
}

TEST(JsonValue, SelfAssignmentKeepsTheValue) {
    Value v = Value::string(std::string(50, 'q'));
    Value& alias = v;
    // Releasing the old text before copying would read freed memory here.
    v = alias;
    EXPECT_EQ(v.as_string(), std::string(50, 'q'));
}
