/*
 * Reads a sink configuration or a sink type from JSON at the reader's current position. One table
 * of 17 entries ties each camelCase key to a presence rule and to the member it fills, and
 * read_record drives it. The functions in detail fill a caller's object and are reused by other
 * readers; the two public ones wrap them to return a value or an error.
 */
#include "quenza-model/sink_config_reader.hpp"

#include "quenza-model/json/field_readers.hpp"
#include "record_readers.hpp"

namespace quenza {
namespace detail {
namespace {

using json::Reader;
using P = Presence;
using C = SinkConfig;

// Binds the text reader to read_optional, so the table entries for optional texts need only name
// their member.
bool opt_text(Reader& r, std::optional<std::string>& out) { return read_optional(r, out, read_text); }

// Only the sink type is required; every kind of sink reads its own settings.
const RecordShape<C, 17> kSinkConfigShape{
    "struct SinkConfig",
    "struct SinkConfig with 17 elements",
    {{
        {"sinkType", P::Required, [](Reader& r, C& c) { return read_sink_type(r, c.sink_type); }},
        {"connectionString", P::Optional, [](Reader& r, C& c) { return opt_text(r, c.connection_string); }},
        {"host", P::Optional, [](Reader& r, C& c) { return opt_text(r, c.host); }},
        {"port", P::Optional, [](Reader& r, C& c) { return read_optional(r, c.port, read_u16); }},
        {"database", P::Optional, [](Reader& r, C& c) { return opt_text(r, c.database); }},
        {"username", P::Optional, [](Reader& r, C& c) { return opt_text(r, c.username); }},
        {"password", P::Optional, [](Reader& r, C& c) { return opt_text(r, c.password); }},
        {"schema", P::Optional, [](Reader& r, C& c) { return opt_text(r, c.schema); }},
        {"authDatabase", P::Optional, [](Reader& r, C& c) { return opt_text(r, c.auth_database); }},
        {"sslEnabled", P::Defaulted, [](Reader& r, C& c) { return read_bool(r, c.ssl_enabled); }},
        {"outputDirectory", P::Optional, [](Reader& r, C& c) { return opt_text(r, c.output_directory); }},
        {"fileNamePattern", P::Optional, [](Reader& r, C& c) { return opt_text(r, c.file_name_pattern); }},
        {"jsonFormat", P::Optional, [](Reader& r, C& c) { return opt_text(r, c.json_format); }},
        {"csvDelimiter", P::Optional, [](Reader& r, C& c) { return read_optional(r, c.csv_delimiter, read_char); }},
        {"csvHeader", P::Defaulted, [](Reader& r, C& c) { return read_bool(r, c.csv_header); }},
        {"parquetCompression", P::Optional, [](Reader& r, C& c) { return opt_text(r, c.parquet_compression); }},
        {"batchSize", P::Defaulted, [](Reader& r, C& c) { return read_count(r, c.batch_size); }},
    }},
};

}  // namespace

// Settings are not checked against the sink type here: the table requires sinkType alone, so a csv
// sink without an output directory is not refused by its presence rules.
bool read_sink_config(Reader& r, SinkConfig& out) { return read_record(r, kSinkConfigShape, out); }

bool read_sink_type(Reader& r, SinkType& out) { return read_enum(r, kSinkTypeWords, out); }

}  // namespace detail

Result<SinkConfig, JsonReadError> deserialize_sink_config(json::Reader& reader) {
    // read_to_result starts from a fresh SinkConfig, so defaulted keys that are absent keep that
    // type's initial values. It does not call finish, which leaves any text after the value to the
    // caller.
    return detail::read_to_result(reader, detail::read_sink_config);
}

Result<SinkType, JsonReadError> deserialize_sink_type(json::Reader& reader) {
    return detail::read_to_result(reader, detail::read_sink_type);
}

}  // namespace quenza
