#pragma once
// The credential store's file handling: private folders, the atomic write and
// the JSON text of credentials.json. Blocking.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane-credentials/secret.hpp"
#include "quenza-model/result.hpp"

namespace corvane::credentials {

//! An OS error number as text: "No such file or directory (os error 2)".
std::string io_error_text(int error_number);

//! Creates `dir` and every missing parent with mode 0700, whatever the umask.
quenza::Result<void, std::string> create_private_dirs(const std::filesystem::path& dir);

//! "{file name}.{nanoseconds since 1970}.tmp" beside `target`; the name part is
//! "creds" when the target has no file name or one that is not UTF-8.
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::int64_t nanos_since_epoch);

//! Replaces `path` with `bytes` whole or not at all: a temporary file in the
//! same folder created 0600, written, flushed to disk, renamed over the
//! target, then the folder flushed. On failure the temporary file is gone.
//! Log target corvane_studio_lib::keychain.
quenza::Result<void, std::string> atomic_write(const std::filesystem::path& path, std::string_view bytes);

//! The whole file; the caller wipes the text when it may hold secrets.
quenza::Result<std::string, std::string> read_whole_file(const std::filesystem::path& path);

using StringMembers = std::vector<std::pair<std::string, Secret>>;

//! A JSON object whose members are all strings, in file order (a repeated
//! name: the last one wins later). The error message names a line and a
//! column only, never the text itself.
quenza::Result<StringMembers, std::string> parse_string_object(std::string_view text);

//! "{", one `"name": "value"` per line indented by two spaces, comma-separated,
//! "}" on its own line without a line feed after it; "{}" when empty.
std::string format_string_object(const std::vector<std::pair<std::string, std::string>>& members);

//! `text` as a JSON string literal, quotes included.
std::string json_quote(std::string_view text);

}  // namespace corvane::credentials
