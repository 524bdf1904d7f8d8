/*
 * Turns a sink configuration into a sink of the configured type, or into a configuration error.
 * The file sinks get an output directory worked out here, and the JSON format and Parquet
 * compression names are checked before their sinks are made. Each branch takes what it needs out
 * of the configuration first, because the configuration itself is then moved into the sink.
 */
#include "quenza-sink/factory.hpp"

#include <cstdlib>

#include "quenza-model/log.hpp"
#include "quenza-model/utf8.hpp"
#include "quenza-sink/csv_sink.hpp"
#include "quenza-sink/excel_sink.hpp"
#include "quenza-sink/json_sink.hpp"
#include "quenza-sink/mongo_sink.hpp"
#include "quenza-sink/parquet_sink.hpp"

namespace quenza::sink {
namespace {

// Empty, or only characters with the Unicode White_Space property.
bool is_blank(std::string_view s) { return utf8::trim_white_space(s).empty(); }

// No name means snappy. Names must match exactly, so "GZIP" is an error. Only gzip and zstd carry
// a level, 6 and 1; the others leave it unset.
Result<ParquetCompression, SinkError> parse_compression(const std::optional<std::string>& name) {
    using C = ParquetCompression::Codec;
    if (!name || *name == "snappy") return ParquetCompression{C::Snappy, std::nullopt};
    if (*name == "none") return ParquetCompression{C::Uncompressed, std::nullopt};
    if (*name == "gzip") return ParquetCompression{C::Gzip, 6};
    if (*name == "lz4") return ParquetCompression{C::Lz4, std::nullopt};
    if (*name == "zstd") return ParquetCompression{C::Zstd, 1};
    return make_err(SinkError::invalid_configuration("Unknown compression: " + *name));
}

std::filesystem::path resolve_output_dir(const SinkConfig& config) {
    // A directory that is set but empty is still used, as an empty path, and does not fall back to
    // the default.
    if (config.output_directory) return std::filesystem::path(*config.output_directory);
    return default_output_directory();
}

}  // namespace

std::filesystem::path default_output_directory() {
    const char* home = std::getenv("HOME");
    // HOME unset or empty gives a path under the working directory: ./.corvane/testdata-output.
    std::filesystem::path base = (home && *home) ? std::filesystem::path(home) : std::filesystem::path(".");
    return base / ".corvane" / "testdata-output";
}

Result<SharedSink, SinkError> create_sink(SinkConfig config) {
    switch (config.sink_type) {
        // The database types from here to Cosmos DB are known names without a sink, so choosing
        // one is reported as a configuration error.
        case SinkType::Postgresql:
            return make_err(SinkError::invalid_configuration("PostgreSQL sink not yet implemented (Phase 2)"));
        case SinkType::Mysql:
            return make_err(SinkError::invalid_configuration("MySQL sink not yet implemented (Phase 2)"));
        case SinkType::Sqlserver:
            return make_err(SinkError::invalid_configuration("SQL Server sink not yet implemented (Phase 2)"));
        case SinkType::Oracle:
            return make_err(SinkError::invalid_configuration("Oracle sink not yet implemented (Phase 2)"));
        case SinkType::Cosmosdb:
            return make_err(SinkError::invalid_configuration("CosmosDB sink not yet implemented (Phase 2)"));
        case SinkType::Mongodb: {
            if (!config.database) return make_err(SinkError::invalid_configuration("database name is required"));
            // A name of white space alone is refused like an empty one; any other name is passed
            // on untrimmed.
            if (is_blank(*config.database))
                return make_err(SinkError::invalid_configuration("database name cannot be empty"));
            // A copy, since the name is logged and handed over next to the moved configuration.
            std::string database = *config.database;
            log::info("quenza_sink::mongodb", "Creating MongoDB sink for database: {}", database);
            return SharedSink(make_mongo_sink(std::move(database), std::move(config)));
        }
        case SinkType::Csv: {
            // Must come before the move of config in the next statement, which would leave
            // output_directory unspecified.
            auto dir = resolve_output_dir(config);
            return SharedSink(make_csv_sink(std::move(dir), std::move(config)));
        }
        case SinkType::Json: {
            auto dir = resolve_output_dir(config);
            JsonFormat format;
            // Without a format the sink writes ndjson. An unknown name returns before anything is
            // moved, so the message can still quote it.
            if (!config.json_format || *config.json_format == "ndjson") format = JsonFormat::Ndjson;
            else if (*config.json_format == "array") format = JsonFormat::Array;
            else return make_err(SinkError::invalid_configuration("Unknown JSON format: " + *config.json_format));
            return SharedSink(make_json_sink(std::move(dir), std::move(config), format));
        }
        case SinkType::Parquet: {
            auto dir = resolve_output_dir(config);
            auto compression = parse_compression(config.parquet_compression);
            // An unknown codec ends here, before a sink exists.
            if (!compression) return make_err(std::move(compression).error());
            return SharedSink(make_parquet_sink(std::move(dir), std::move(config), *compression));
        }
        case SinkType::Excel: {
            auto dir = resolve_output_dir(config);
            return SharedSink(make_excel_sink(std::move(dir), std::move(config)));
        }
    }
    // Reached only by a value outside the cases above, such as a number cast to the enum.
    return make_err(SinkError::invalid_configuration("unknown sink type"));
}

}  // namespace quenza::sink
