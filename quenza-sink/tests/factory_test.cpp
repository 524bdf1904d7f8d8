/*
 * Checks which configurations create_sink refuses, with the exact error text and kind, and which
 * it accepts without touching the disk. Two tests walk a table of cases, each turned into a
 * SinkConfig and handed to the factory. The accepting test then looks back over all its cases at
 * once: the output directory must still be missing. A last test checks the end of the default
 * output path.
 */
#include "quenza-sink/factory.hpp"

#include <gtest/gtest.h>

#include "quenza-model/log.hpp"

using namespace quenza;
using namespace quenza::sink;

namespace {
// The other fields keep their defaults, so the outcome of a case depends only on the fields it
// sets itself.
SinkConfig config_of(SinkType type) {
    SinkConfig c;
    c.sink_type = type;
    return c;
}
}  // namespace

TEST(CreateSink, RefusalsCarryTheirTexts) {
    struct Case {
        SinkConfig config;
        const char* message;
    };
    auto with = [](SinkType t, auto&& edit) {
        SinkConfig c = config_of(t);
        edit(c);
        return c;
    };
    // A database named inside the connection string does not stand in for the database field.
    // Format and compression names are case-sensitive: "NDJSON" and "ZSTD" fail here, while
    // "ndjson" and "zstd" pass in the next test.
    Case cases[] = {
        {config_of(SinkType::Postgresql), "Invalid configuration: PostgreSQL sink not yet implemented (Phase 2)"},
        {config_of(SinkType::Mysql), "Invalid configuration: MySQL sink not yet implemented (Phase 2)"},
        {with(SinkType::Sqlserver, [](SinkConfig& c) { c.database = "x"; }),
         "Invalid configuration: SQL Server sink not yet implemented (Phase 2)"},
        {config_of(SinkType::Oracle), "Invalid configuration: Oracle sink not yet implemented (Phase 2)"},
        {config_of(SinkType::Cosmosdb), "Invalid configuration: CosmosDB sink not yet implemented (Phase 2)"},
        {with(SinkType::Mongodb, [](SinkConfig& c) { c.connection_string = "mongodb://h/db"; }),
         "Invalid configuration: database name is required"},
        {with(SinkType::Mongodb, [](SinkConfig& c) { c.database = "   "; }),
         "Invalid configuration: database name cannot be empty"},
        {with(SinkType::Mongodb, [](SinkConfig& c) { c.database = "\t\xe3\x80\x80\xc2\xa0"; }),
         "Invalid configuration: database name cannot be empty"},
        {with(SinkType::Mongodb, [](SinkConfig& c) { c.database = ""; }),
         "Invalid configuration: database name cannot be empty"},
        {with(SinkType::Json, [](SinkConfig& c) { c.json_format = "NDJSON"; }),
         "Invalid configuration: Unknown JSON format: NDJSON"},
        {with(SinkType::Json, [](SinkConfig& c) { c.json_format = ""; }),
         "Invalid configuration: Unknown JSON format: "},
        {with(SinkType::Parquet, [](SinkConfig& c) { c.parquet_compression = ""; }),
         "Invalid configuration: Unknown compression: "},
        {with(SinkType::Parquet, [](SinkConfig& c) { c.parquet_compression = "ZSTD"; }),
         "Invalid configuration: Unknown compression: ZSTD"},
    };
    for (Case& c : cases) {
        auto r = create_sink(c.config);
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(r.error().kind, SinkError::Kind::InvalidConfiguration);
    }
}

TEST(CreateSink, AcceptedKindsTouchNothing) {
    log::Capture capture;
    auto missing = std::filesystem::temp_directory_path() / "quenza-factory-never-created";
    // A directory left by an earlier run would otherwise make the existence check after the loop
    // fail.
    std::filesystem::remove_all(missing);
    struct Case {
        SinkType type;
        std::optional<std::string> option;
    } cases[] = {{SinkType::Csv, {}},         {SinkType::Json, {}},       {SinkType::Json, "ndjson"},
                 {SinkType::Json, "array"},   {SinkType::Parquet, {}},    {SinkType::Parquet, "none"},
                 {SinkType::Parquet, "gzip"}, {SinkType::Parquet, "lz4"}, {SinkType::Parquet, "zstd"},
                 {SinkType::Excel, {}}};
    for (const Case& c : cases) {
        SinkConfig config = config_of(c.type);
        config.output_directory = missing.string();
        // A case without an option leaves the field unset, so the default is covered as well.
        if (c.type == SinkType::Json) config.json_format = c.option;
        if (c.type == SinkType::Parquet) config.parquet_compression = c.option;
        auto r = create_sink(config);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->sink_type(), c.type);
    }
    EXPECT_FALSE(std::filesystem::exists(missing));

    SinkConfig mongo = config_of(SinkType::Mongodb);
    // Surrounding spaces neither make the name blank nor get trimmed: the expected log text has
    // two spaces before the name and one after it.
    mongo.database = " sales ";
    // The .invalid domain is reserved and never resolves, so success means that creation does not
    // need the host.
    mongo.host = "unreachable.invalid";
    ASSERT_TRUE(create_sink(mongo).ok());
    EXPECT_TRUE(
        capture.contains(log::Level::Info, "quenza_sink::mongodb", "Creating MongoDB sink for database:  sales "));
}

TEST(CreateSink, DefaultOutputDirectoryIsUnderTheHomeFolder) {
    auto dir = default_output_directory();
    // Only the last two parts are compared, because the home folder differs between machines.
    EXPECT_EQ(dir.filename(), "testdata-output");
    EXPECT_EQ(dir.parent_path().filename(), ".corvane");
}
