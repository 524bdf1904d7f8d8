/*
 * Splits a reporting envelope into its three JSON lines and offers small readers for checking the
 * result. read_envelope cuts the text at its first two newlines and passes each piece through
 * parse_json; text_at then picks strings out of the parsed values. Malformed input is recorded as
 * a non-fatal test failure, so the calling test goes on with whatever was read.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "quenza-model/json/reader.hpp"

namespace corvane::reporting::testing {

namespace {

quenza::json::Value parse_json(std::string_view text) {
    quenza::json::Reader reader(text);
    quenza::json::Value value;
    if (!reader.value(value) || !reader.finish())
        ADD_FAILURE() << "not JSON: " << text << ": " << reader.error().text();
    return value;
}

}  // namespace

Envelope read_envelope(std::string_view body) {
    Envelope out;
    const auto first = body.find('\n');
    const auto second = first == std::string_view::npos ? first : body.find('\n', first + 1);
    if (second == std::string_view::npos) {
        ADD_FAILURE() << "an envelope has a header line and an item header line: " << body;
        return out;
    }
    out.header = parse_json(body.substr(0, first));
    // For a body of three "{}" lines the newlines sit at 2, 5 and 8: the item header is 5 - 2 - 1
    // = 2 characters from index 3, and payload_size becomes 2, without the closing newline.
    out.item_header = parse_json(body.substr(first + 1, second - first - 1));
    const std::string_view payload = body.substr(second + 1);
    EXPECT_FALSE(payload.empty());
    EXPECT_EQ(payload.back(), '\n');
    const std::string_view event = payload.substr(0, payload.size() - 1);
    EXPECT_EQ(event.find('\n'), std::string_view::npos) << "the payload is one line";
    out.event = parse_json(event);
    out.payload_size = event.size();
    return out;
}

std::string text_at(const quenza::json::Value& value, std::initializer_list<std::string_view> keys) {
    const quenza::json::Value* at = &value;
    // An empty key list skips the loop and reads `value` itself.
    for (auto key : keys) {
        if (!at->is_object()) return {};
        at = at->find(key);
        if (at == nullptr) return {};
    }
    return at->is_string() ? std::string(at->as_string()) : std::string();
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace corvane::reporting::testing
