#include "quenza-model/sink_config.hpp"

#include <fmt/format.h>

namespace quenza {
namespace {

// Escapes a text the way the log form shows it. Control characters get the
// short escapes or \u{hex}; everything else goes out unchanged.
void append_escaped(std::string& out, std::string_view s, char quote) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == static_cast<unsigned char>(quote) || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == 0) {
            out.append("\\0");
        } else if (c == '\t') {
            out.append("\\t");
        } else if (c == '\r') {
            out.append("\\r");
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c < 0x20 || c == 0x7F) {
            out.append(fmt::format("\\u{{{:x}}}", c));
        } else {
            out.push_back(static_cast<char>(c));
        }
        ++i;
    }
}

void opt_text(std::string& out, std::string_view name, const std::optional<std::string>& v, bool masked = false) {
    out.append(name);
    out.append(": ");
    if (!v) {
        out.append("None");
        return;
    }
    out.append("Some(\"");
    if (masked)
        out.append("*****");
    else
        append_escaped(out, *v, '"');
    out.append("\")");
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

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
    out.append(c.ssl_enabled ? ", ssl_enabled: true, " : ", ssl_enabled: false, ");
    opt_text(out, "output_directory", c.output_directory);
    out.append(", ");
    opt_text(out, "file_name_pattern", c.file_name_pattern);
    out.append(", ");
    opt_text(out, "json_format", c.json_format);
    out.append(", csv_delimiter: ");
    if (c.csv_delimiter) {
        std::string ch;
        append_utf8(ch, *c.csv_delimiter);
        out.append("Some('");
        append_escaped(out, ch, '\'');
        out.append("')");
    } else {
        out.append("None");
    }
    out.append(c.csv_header ? ", csv_header: true, " : ", csv_header: false, ");
    opt_text(out, "parquet_compression", c.parquet_compression);
    out.append(fmt::format(", batch_size: {} }}", c.batch_size));
}

std::string sink_config_debug(const SinkConfig& config) {
    std::string s;
    fmt_sink_config_debug(s, config);
    return s;
}

}  // namespace quenza
