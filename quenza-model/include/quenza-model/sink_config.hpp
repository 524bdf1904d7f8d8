#pragma once
// The destination of a job's rows: one flat record for every kind of sink.

#include <cstdint>
#include <optional>
#include <string>

#include "quenza-model/enums.hpp"

namespace quenza {

struct SinkConfig {
    SinkType sink_type = SinkType::Csv;
    std::optional<std::string> connection_string;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> database;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> schema;
    std::optional<std::string> auth_database;
    bool ssl_enabled = false;
    std::optional<std::string> output_directory;
    std::optional<std::string> file_name_pattern;
    std::optional<std::string> json_format;
    std::optional<char32_t> csv_delimiter;  //!< one Unicode scalar value
    bool csv_header = true;
    std::optional<std::string> parquet_compression;
    std::uint64_t batch_size = 1000;

    friend bool operator==(const SinkConfig&, const SinkConfig&) = default;
};

//! One-line log form; the password and the connection string are shown as "*****".
void fmt_sink_config_debug(std::string& out, const SinkConfig& config);
std::string sink_config_debug(const SinkConfig& config);

}  // namespace quenza
