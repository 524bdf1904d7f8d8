// Reading sink configurations and connection-test bodies.
#include "quenza-model/sink_config_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quenza-model/request_reader.hpp"

using namespace quenza;
using Kind = JsonReadError::Kind;

namespace {

// Eight bytes come before the sink text, and the refused cases add this size to their own column.
constexpr std::string_view kBefore = R"({"sink":)";

std::string body_with_sink(std::string_view sink) { return std::string(kBefore) + std::string(sink) + "}"; }

// Failure is reported without ending the test, so later table cases still run. The fallback equals
// csv(), so for a csv case the EXPECT_TRUE here is the check that notices a refusal.
SinkConfig read_sink(std::string_view sink) {
    auto r = read_test_connection_request(body_with_sink(sink));
    EXPECT_TRUE(r.ok()) << sink << "\n" << (r.ok() ? "" : r.error().text());
    return r.ok() ? r->sink : SinkConfig{};
}

// The defaults of SinkConfig are themselves the expected result for a bare csv sink, so changing a
// default in the struct also changes what these tests demand.
SinkConfig csv() { return SinkConfig{}; }

}  // namespace

TEST(SinkConfigReader, RefusedConfigurations) {
    // The message lists the types in this order, so a changed set or order affects both
    // unknown-variant cases.
    const std::string ten_types =
        "one of `mongodb`, `postgresql`, `mysql`, `sqlserver`, `oracle`, `cosmosdb`, `csv`, `json`, `parquet`, `excel`";
    // Two array cases show which positions may be missing. With nine values, sslEnabled at index 9
    // takes its default and outputDirectory at index 10 does not, so the message says length 10
    // though nine were sent. With fifteen, reading stops at index 15, parquetCompression.
    struct Case {
        const char* name;
        std::string sink;
        std::string path;  // after "sink"
        std::string message;
        std::size_t at;  // column within the case's text
        // Data is expected throughout, even for `{1:null}`, which is not valid JSON: the reader
        // objects to the integer as a variant name first.
        Kind kind;
    } cases[] = {
        {"sink type in capitals", R"({"sinkType":"CSV"})", ".sinkType", "unknown variant `CSV`, expected " + ten_types,
         17, Kind::Data},
        {"unknown word shown as sent", R"({"sinkType":"a\"b\nc"})", ".sinkType",
         "unknown variant `a\"b\nc`, expected " + ten_types, 21, Kind::Data},
        {"sink type missing", R"({"host":"h"})", "", "missing field `sinkType`", 11, Kind::Data},
        {"sink type repeated", R"({"sinkType":"csv","sinkType":"csv"})", "", "duplicate field `sinkType`", 28,
         Kind::Data},
        {"object form with a non-string key", R"({"sinkType":{1:null}})", ".sinkType",
         "invalid type: integer `1`, expected variant identifier", 14, Kind::Data},
        {"object form with a value", R"({"sinkType":{"csv":"x"}})", ".sinkType.csv",
         "invalid type: string \"x\", expected unit", 22, Kind::Data},
        {"empty delimiter", R"({"csvDelimiter":""})", ".csvDelimiter",
         "invalid value: string \"\", expected a character", 18, Kind::Data},
        {"two-character delimiter", R"({"csvDelimiter":";;"})", ".csvDelimiter",
         "invalid value: string \";;\", expected a character", 20, Kind::Data},
        {"a letter and a combining mark are two characters", R"({"csvDelimiter":"e\u0301"})", ".csvDelimiter",
         "invalid value: string \"e\\u{301}\", expected a character", 25, Kind::Data},
        {"number delimiter", R"({"csvDelimiter":5})", ".csvDelimiter",
         "invalid type: integer `5`, expected a character", 17, Kind::Data},
        {"boolean delimiter", R"({"csvDelimiter":true})", ".csvDelimiter",
         "invalid type: boolean `true`, expected a character", 20, Kind::Data},
        {"port above 16 bits", R"({"port":65536})", ".port", "invalid value: integer `65536`, expected u16", 13,
         Kind::Data},
        {"negative port", R"({"port":-1})", ".port", "invalid value: integer `-1`, expected u16", 10, Kind::Data},
        {"port with a fraction", R"({"port":27017.0})", ".port", "invalid type: floating point `27017.0`, expected u16",
         15, Kind::Data},
        {"port text shown escaped", R"({"port":"a\"\u0007\u00a0\u00e9"})", ".port",
         "invalid type: string \"a\\\"\\u{7}\\u{a0}\xc3\xa9\", expected u16", 31, Kind::Data},
        {"csvHeader null", R"({"csvHeader":null})", ".csvHeader", "invalid type: null, expected a boolean", 17,
         Kind::Data},
        {"sslEnabled null", R"({"sslEnabled":null})", ".sslEnabled", "invalid type: null, expected a boolean", 18,
         Kind::Data},
        {"batchSize null", R"({"batchSize":null})", ".batchSize", "invalid type: null, expected u64", 17, Kind::Data},
        {"batchSize negative", R"({"batchSize":-1})", ".batchSize", "invalid value: integer `-1`, expected u64", 15,
         Kind::Data},
        {"text field given a list", R"({"host":[]})", ".host", "invalid type: sequence, expected a string", 8,
         Kind::Data},
        {"text field given an object", R"({"host" : {}})", ".host", "invalid type: map, expected a string", 10,
         Kind::Data},
        {"array of fifteen values stops at parquetCompression",
         R"(["csv",null,null,null,null,null,null,null,null,false,null,null,null,null,true])", "",
         "invalid length 15, expected struct SinkConfig with 17 elements", 77, Kind::Data},
        {"array ending before sslEnabled stops at outputDirectory",
         R"(["csv",null,null,null,null,null,null,null,null])", "",
         "invalid length 10, expected struct SinkConfig with 17 elements", 46, Kind::Data},
    };
    for (const Case& c : cases) {
        auto r = read_test_connection_request(body_with_sink(c.sink));
        // Stops here on an accepted body, because error() below needs a failed result.
        ASSERT_FALSE(r.ok()) << c.name;
        // In the first case the type ends at column 17 of the sink text, so the message must say 8
        // + 17 = 25.
        const std::string expected =
            "sink" + c.path + ": " + c.message + " at line 1 column " + std::to_string(kBefore.size() + c.at);
        EXPECT_EQ(r.error().text(), expected) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name;
    }
}

TEST(SinkConfigReader, ReadConfigurations) {
    SinkConfig semicolon = csv();
    semicolon.csv_delimiter = U';';

    // Sets all seventeen fields, so a key or array position wired to the wrong field shows up. The
    // object and the array form must both produce this same value.
    SinkConfig mongo;
    mongo.sink_type = SinkType::Mongodb;
    mongo.connection_string = "mongodb://h";
    mongo.host = "h";
    // Largest value that fits u16; 65536 is among the refused cases.
    mongo.port = 65535;
    mongo.database = "d";
    mongo.username = "u";
    mongo.password = "p";
    mongo.schema = "s";
    mongo.auth_database = "admin";
    mongo.ssl_enabled = true;
    mongo.output_directory = " out ";  // texts are taken as sent
    mongo.file_name_pattern = "{entity}";
    // Kept as free text in the case it was sent, unlike the sink type, which is refused in
    // capitals.
    mongo.json_format = "NDJSON";
    mongo.csv_delimiter = U'\u00e9';
    mongo.csv_header = false;
    mongo.parquet_compression = "zstd";
    // Zero is taken as sent and not replaced by the default.
    mongo.batch_size = 0;

    SinkConfig postgres;
    postgres.sink_type = SinkType::Postgresql;
    // An explicit 0 differs from an absent port, which is what null gives.
    postgres.port = 0;

    // Null stands for absent on the delimiter, port and host, but not on csvHeader, sslEnabled or
    // batchSize, which refuse it. Unknown keys are skipped along with their nested values. In the
    // array form the last position, batchSize, may be left off: sixteen values are enough.
    struct Case {
        const char* name;
        const char* sink;
        SinkConfig expected;
    } cases[] = {
        {"only the sink type: every default", R"({"sinkType":"csv"})", csv()},
        {"null means absent", R"({"sinkType":"csv","csvDelimiter":null,"port":null,"host":null})", csv()},
        {"one-character delimiter", R"({"csvDelimiter":";","sinkType":"csv"})", semicolon},
        {"every field",
         R"({"sinkType":"mongodb","connectionString":"mongodb://h","host":"h","port":65535,"database":"d",)"
         R"("username":"u","password":"p","schema":"s","authDatabase":"admin","sslEnabled":true,)"
         R"("outputDirectory":" out ","fileNamePattern":"{entity}","jsonFormat":"NDJSON","csvDelimiter":"\u00e9",)"
         R"("csvHeader":false,"parquetCompression":"zstd","batchSize":0,"unknown":{"a":[1,2]}})",
         mongo},
        {"every field as an array",
         R"(["mongodb","mongodb://h","h",65535,"d","u","p","s","admin",true," out ","{entity}","NDJSON","é",false,"zstd",0])",
         mongo},
        {"array of sixteen values takes the default batch size",
         R"(["csv",null,null,null,null,null,null,null,null,false,null,null,null,";",true,null])", semicolon},
        {"a type without a sink is read; only the factory refuses it; port 0",
         R"({"sinkType":{"postgresql":null},"port":0})", postgres},
    };
    for (const Case& c : cases) EXPECT_EQ(read_sink(c.sink), c.expected) << c.name;
}

// Covers the wrapper around the sink. Errors in the wrapper carry no path, while a null sink is
// reported under `sink:`. A `sinkType` nested under another key does not stand in for the missing
// sink, and that error comes at column 23, just before the final brace.
TEST(SinkConfigReader, ConnectionTestBodies) {
    struct Case {
        const char* name;
        const char* body;
        const char* error;  // nullptr: accepted as a csv sink
    } cases[] = {
        {"object form with extra keys", R"({"x":1,"sink":{"sinkType":"csv"},"y":[]})", nullptr},
        {"array of one element", R"([{"sinkType":"csv"}])", nullptr},
        {"missing sink", R"({"x":{"sinkType":"csv"}})", "missing field `sink` at line 1 column 23"},
        {"repeated sink", R"({"sink":{"sinkType":"csv"},"sink":1})", "duplicate field `sink` at line 1 column 33"},
        {"empty array", "[]",
         "invalid length 0, expected struct TestConnectionRequest with 1 element at line 1 column 1"},
        {"array of two elements", R"([{"sinkType":"csv"},{}])", "trailing characters at line 1 column 21"},
        {"sink null", R"({"sink":null})", "sink: invalid type: null, expected struct SinkConfig at line 1 column 12"},
        {"not an object", R"("sink")",
         "invalid type: string \"sink\", expected struct TestConnectionRequest at line 1 column 6"},
    };
    for (const Case& c : cases) {
        auto r = read_test_connection_request(c.body);
        if (c.error == nullptr) {
            // error() is evaluated just when the assertion fails, so an accepted result is not
            // asked for one.
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
            EXPECT_EQ(r->sink, csv()) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().text(), c.error) << c.name;
        }
    }
}

// These readers take the bare record from a reader the caller owns, with no `sink` wrapper around
// it.
TEST(SinkConfigReader, PerRecordReadersStartAtTheReaderPosition) {
    json::Reader reader(R"({"sinkType":"excel","fileNamePattern":"book.xlsx"})");
    auto config = deserialize_sink_config(reader);
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->sink_type, SinkType::Excel);
    EXPECT_EQ(config->file_name_pattern, "book.xlsx");

    // A sink type can also be read alone, here from a document that is just a string.
    json::Reader type_reader(R"("oracle")");
    auto type = deserialize_sink_type(type_reader);
    ASSERT_TRUE(type.ok());
    EXPECT_EQ(*type, SinkType::Oracle);
}
