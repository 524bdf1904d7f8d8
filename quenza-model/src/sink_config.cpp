/*
 * Renders a sink configuration as one line of debug text, with optional settings shown as None or
 * Some(...). The connection string and the password are masked, so the line tells whether they are
 * set but not what they hold.
 */
#include "quenza-model/sink_config.hpp"

#include <fmt/format.h>

#include "debug_text.hpp"

namespace quenza {
namespace {

// A set host "db1" gives host: Some("db1"); an unset one gives host: None. The mask has a fixed
// length, so it does not reveal how long the value is.
void opt_text(std::string& out, std::string_view name, const std::optional<std::string>& v, bool masked = false) {
    out.append(name);
    out.append(": ");
    if (!v) {
        out.append("None");
        return;
    }
    out.append("Some(");
    if (masked) out.append("\"*****\"");
    else detail::append_debug_string(out, *v);
    out.push_back(')');
}

}  // namespace

// Appends to out, so the text can be nested in a larger one.
void fmt_sink_config_debug(std::string& out, const SinkConfig& c) {
    out.append("SinkConfig { sink_type: ");
    out.append(fmt_sink_type_debug(c.sink_type));
    out.append(", ");
    opt_text(out, "connection_string", c.connection_string, true);
    out.append(", ");
    opt_text(out, "host", c.host);
    out.append(", port: ");
    out.append(c.port ? fmt::format("Some({})", *c.port) : "None");
    out.append(", ");
    opt_text(out, "database", c.database);
    out.append(", ");
    opt_text(out, "username", c.username);
    out.append(", ");
    opt_text(out, "password", c.password, true);
    out.append(", ");
    opt_text(out, "schema", c.schema);
    out.append(", ");
    opt_text(out, "auth_database", c.auth_database);
    // Flags carry the separators on both sides, so the setting that follows adds none.
    out.append(c.ssl_enabled ? ", ssl_enabled: true, " : ", ssl_enabled: false, ");
    opt_text(out, "output_directory", c.output_directory);
    out.append(", ");
    opt_text(out, "file_name_pattern", c.file_name_pattern);
    out.append(", ");
    opt_text(out, "json_format", c.json_format);
    out.append(", csv_delimiter: ");
    if (c.csv_delimiter) {
        out.append("Some(");
        detail::append_debug_char(out, *c.csv_delimiter);
        out.push_back(')');
    } else {
        out.append("None");
    }
    out.append(c.csv_header ? ", csv_header: true, " : ", csv_header: false, ");
    opt_text(out, "parquet_compression", c.parquet_compression);
    // The doubled brace is fmt's escape for the single one that closes the text.
    out.append(fmt::format(", batch_size: {} }}", c.batch_size));
}

std::string sink_config_debug(const SinkConfig& config) {
    std::string s;
    fmt_sink_config_debug(s, config);
    return s;
}

}  // namespace quenza
