#pragma once
// Helpers of the reporting tests: an envelope read back into JSON values (the
// temporary folder and the environment variable come from the core's tests).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "../../core/tests/test_support.hpp"
#include "quenza-model/json/value.hpp"

namespace corvane::reporting::testing {

using corvane::testing::ScopedEnv;
using corvane::testing::TempDir;

struct Envelope {
    quenza::json::Value header;
    quenza::json::Value item_header;
    quenza::json::Value event;
    std::size_t payload_size = 0;
};

//! Reads an envelope of one event: exactly three lines, each one JSON text,
//! the item's length matching its payload. Records a test failure otherwise.
Envelope read_envelope(std::string_view body);

//! The text of `value[key]` (or of the path of keys), "" when it is missing or not a text.
std::string text_at(const quenza::json::Value& value, std::initializer_list<std::string_view> keys);

//! The file's content, or none when it does not exist.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace corvane::reporting::testing
