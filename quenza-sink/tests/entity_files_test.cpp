/*
 * Checks check_one_entity_per_file, which looks at a sink configuration and a list of entity names
 * before anything is written. It refuses when two different entities would get the same file in a
 * format that holds one entity per file. One table pairs configurations and entity lists with the
 * expected refusal, or with null for acceptance.
 */
#include "quenza-sink/entity_files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace quenza;
using namespace quenza::sink;

namespace {

// Leaving out json_format leaves it unset, which the table expects to be treated like "ndjson",
// not like "array".
SinkConfig config_of(SinkType type, std::optional<std::string> pattern, std::optional<std::string> json_format = {}) {
    SinkConfig c;
    c.sink_type = type;
    c.file_name_pattern = std::move(pattern);
    c.json_format = std::move(json_format);
    return c;
}

TEST(OneEntityPerFile, OnlyWholeFileSinksRefuseEntitiesThatShareAName) {
    const std::vector<std::string> two{"users", "orders"};
    struct Case {
        const char* name;
        SinkConfig config;
        std::vector<std::string> entities;
        const char* refusal;  //!< nullptr: accepted
    };
    // Parquet and JSON "array" are the refused formats. A {timestamp} does not help, as it does
    // not tell entities apart. For a, a, b, c the repeated a is passed over, so the message names
    // a and b. An empty pattern is accepted here because the sink rejects it itself.
    const Case cases[] = {
        {"JSON array, one name for all", config_of(SinkType::Json, "export.json", "array"), two,
         "Invalid configuration: Entities 'users' and 'orders' would share the file 'export.json', and a JSON array "
         "file holds one entity: put {entity} in fileNamePattern"},
        {"Parquet, a timestamp but no entity", config_of(SinkType::Parquet, "out/{timestamp}.parquet"), two,
         "Invalid configuration: Entities 'users' and 'orders' would share the file 'out/{timestamp}.parquet', and a "
         "Parquet file holds one entity: put {entity} in fileNamePattern"},
        {"the first two names that meet",
         config_of(SinkType::Parquet, "export.parquet"),
         {"a", "a", "b", "c"},
         "Invalid configuration: Entities 'a' and 'b' would share the file 'export.parquet'"},
        {"JSON array with the entity in the name", config_of(SinkType::Json, "{entity}_{timestamp}.json", "array"), two,
         nullptr},
        {"Parquet without a pattern", config_of(SinkType::Parquet, std::nullopt), two, nullptr},
        {"one entity", config_of(SinkType::Parquet, "export.parquet"), {"users"}, nullptr},
        {"one name given twice is one entity to the sink",
         config_of(SinkType::Json, "export.json", "array"),
         {"users", "users"},
         nullptr},
        {"a name the sink refuses for its own reason", config_of(SinkType::Json, "", "array"), two, nullptr},
        {"CSV appends", config_of(SinkType::Csv, "export.csv"), two, nullptr},
        {"NDJSON appends", config_of(SinkType::Json, "export.ndjson"), two, nullptr},
        {"NDJSON named", config_of(SinkType::Json, "export.ndjson", "ndjson"), two, nullptr},
        {"Excel has a sheet per entity", config_of(SinkType::Excel, "book.xlsx"), two, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = check_one_entity_per_file(c.config, c.entities);
        if (!c.refusal) {
            EXPECT_TRUE(checked.ok()) << checked.error().message();
            // Leaves before the checks below, which need a non-null refusal.
            continue;
        }
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error().kind, SinkError::Kind::InvalidConfiguration);
        // A prefix match, because the case with a, b and c gives just the start of its message.
        EXPECT_TRUE(checked.error().message().starts_with(c.refusal)) << checked.error().message();
    }
}

}  // namespace
