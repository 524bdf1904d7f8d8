#include "bson_document.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "wire_test_server.hpp"

using namespace quenza;
using namespace quenza::sink::mongo;
using json::Value;
using quenza::sink::mongo_test::canonical_json;

namespace {

constexpr std::uint64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

const std::string kUnsignedText =
    "BSON does not support unsigned integers.\n"
    "                 An attempt to serialize the value: 9223372036854775808 in a signed type failed due to the "
    "value's size.";

Value obj(std::initializer_list<json::Member> members) { return Value::object(json::Object(members)); }
Value arr(std::initializer_list<Value> items) { return Value::array(json::Array(items)); }

std::string canonical(const bson_t* doc) { return canonical_json(bson_get_data(doc), doc->len); }

}  // namespace

TEST(RecordToDocument, ConvertsEveryKindInKeyOrder) {
    struct Case {
        const char* name;
        Value record;
        const char* json;
    };
    const Case cases[] = {
        {"scalars; integers always 64-bit",
         obj({{"id", Value::u64(5)},
              {"neg", Value::i64(-3)},
              {"price", Value::f64(9.5)},
              {"whole", Value::f64(2.0)},
              {"name", Value::string("Ann")},
              {"ok", Value::boolean(true)},
              {"none", Value::null()}}),
         R"({ "id" : { "$numberLong" : "5" }, "neg" : { "$numberLong" : "-3" }, "price" : { "$numberDouble" : "9.5" }, )"
         R"("whole" : { "$numberDouble" : "2.0" }, "name" : "Ann", "ok" : true, "none" : null })"},
        {"key order kept, not sorted", obj({{"b", Value::u64(1)}, {"a", Value::u64(2)}}),
         R"({ "b" : { "$numberLong" : "1" }, "a" : { "$numberLong" : "2" } })"},
        {"int64 limits",
         obj({{"max", Value::u64(kMaxInt64)}, {"min", Value::i64(std::numeric_limits<std::int64_t>::min())}}),
         R"({ "max" : { "$numberLong" : "9223372036854775807" }, "min" : { "$numberLong" : "-9223372036854775808" } })"},
        {"nested arrays and documents",
         obj({{"tags", arr({Value::string("a"), Value::u64(1), arr({Value::f64(0.5)})})},
              {"addr", obj({{"city", Value::string("Oslo")}, {"geo", obj({{"n", Value::u64(7)}})}})}}),
         R"({ "tags" : [ "a", { "$numberLong" : "1" }, [ { "$numberDouble" : "0.5" } ] ], )"
         R"("addr" : { "city" : "Oslo", "geo" : { "n" : { "$numberLong" : "7" } } } })"},
        {"text with a NUL byte kept whole", obj({{"t", Value::string(std::string_view("x\0y", 3))}}),
         R"({ "t" : "x\u0000y" })"},
        {"empty record", obj({}), "{ }"},
    };
    for (const Case& c : cases) {
        auto doc = record_to_document(c.record);
        ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error();
        EXPECT_EQ(canonical(doc->get()), c.json) << c.name;
    }
}

TEST(RecordToDocument, RefusesWhatBsonCannotHold) {
    struct Case {
        const char* name;
        Value record;
        std::string error;
    };
    const Case cases[] = {
        {"unsigned above the signed range", obj({{"a", Value::u64(1)}, {"big", Value::u64(kMaxInt64 + 1)}}),
         kUnsignedText},
        {"unsigned deep inside", obj({{"a", arr({obj({{"b", arr({Value::u64(kMaxInt64 + 1)})}})})}}), kUnsignedText},
        {"largest unsigned", obj({{"u", Value::u64(std::numeric_limits<std::uint64_t>::max())}}),
         "BSON does not support unsigned integers.\n"
         "                 An attempt to serialize the value: 18446744073709551615 in a signed type failed due to the "
         "value's size."},
        {"key with a NUL byte", obj({{std::string("a\0b", 3), Value::u64(1)}}),
         R"(Key "a\u0000b" contains a NUL byte, which BSON cannot hold)"},
        {"nested key with a NUL byte", obj({{"a", arr({obj({{std::string("\0", 1), Value::null()}})})}}),
         R"(Key "\u0000" contains a NUL byte, which BSON cannot hold)"},
        {"null record", Value::null(), "Could not be serialized to Document, got Null instead"},
        {"boolean record", Value::boolean(false), "Could not be serialized to Document, got Boolean instead"},
        {"integer record", Value::u64(5), "Could not be serialized to Document, got Int64 instead"},
        {"negative record", Value::i64(-5), "Could not be serialized to Document, got Int64 instead"},
        {"float record", Value::f64(1.5), "Could not be serialized to Document, got Double instead"},
        {"text record", Value::string("x"), "Could not be serialized to Document, got String instead"},
        {"array record", arr({Value::u64(1)}), "Could not be serialized to Document, got Array instead"},
        {"unsigned error comes first", arr({Value::u64(kMaxInt64 + 1)}), kUnsignedText},
    };
    for (const Case& c : cases) {
        auto doc = record_to_document(c.record);
        ASSERT_FALSE(doc.ok()) << c.name;
        EXPECT_EQ(doc.error(), c.error) << c.name;
    }
}

// A failed row leaves nothing behind, and documents stay intact when the
// shared buffer grows and when it is reused for the next batch.
TEST(DocumentBatch, KeepsGoodRowsAcrossFailuresAndGrowth) {
    auto keys = std::make_shared<RecordKeys>(std::vector<std::string>{"n", "text"});
    RecordBatch batch(keys);
    const std::string long_text(300, 'x');
    for (std::uint64_t i = 0; i < 1000; ++i) {
        auto row = batch.append_row();
        row[0] = i % 3 == 1 ? Value::u64(kMaxInt64 + i) : Value::u64(i);
        row[1] = Value::string(long_text);
    }

    DocumentBatch documents;
    for (int round = 0; round < 2; ++round) {
        documents.clear();
        std::size_t failures = 0;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            auto r = documents.append_row(batch.keys(), batch.row(i));
            if (!r.ok()) {
                ++failures;
                EXPECT_EQ(i % 3, 1u);
            }
        }
        EXPECT_EQ(failures, 333u);
        ASSERT_EQ(documents.size(), 667u);
        const bson_t* const* docs = documents.documents();
        std::size_t doc = 0;
        for (std::uint64_t i = 0; i < batch.size(); ++i) {
            if (i % 3 == 1) continue;
            const std::string expected =
                R"({ "n" : { "$numberLong" : ")" + std::to_string(i) + R"(" }, "text" : ")" + long_text + R"(" })";
            ASSERT_EQ(canonical(docs[doc]), expected) << "row " << i << ", round " << round;
            ++doc;
        }
    }
}
