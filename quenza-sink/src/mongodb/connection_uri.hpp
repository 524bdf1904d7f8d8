#pragma once
// The MongoDB connection string of a sink configuration, its log form, and
// the secrets it carries.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quenza-model/sink_config.hpp"

namespace quenza::sink::mongo {

//! Every byte other than ASCII letters, digits, "-", ".", "_" and "~" as "%XX"
//! (upper-case hexadecimal).
std::string percent_encode(std::string_view text);

//! `connectionString` unchanged when present; otherwise built from host, port,
//! credentials (only when both user name and password are set), the database
//! and `authDatabase`. `sslEnabled` selects the mongodb+srv form, without port.
std::string build_connection_uri(std::string_view database_name, const SinkConfig& config);

//! The connection string for logs: everything between the user name and the
//! last "@" becomes "*****", so a password holding "@", ":" or "/" never shows.
std::string mask_connection_uri(std::string_view uri);

//! The texts that must never reach a log line or an error text: the password
//! that goes into the connection string, as given and as it is written there.
std::vector<std::string> connection_secrets(const SinkConfig& config);

//! `text` with every occurrence of a secret replaced by "*****".
std::string scrub_secrets(std::string text, std::span<const std::string> secrets);

}  // namespace quenza::sink::mongo
