#pragma once
// JSON values from text, for tables of calls.

#include <stdexcept>
#include <string_view>

#include "quenza-model/json/reader.hpp"
#include "quenza-model/json/value.hpp"

namespace corvane::testing {

inline quenza::json::Value json(std::string_view text) {
    quenza::json::Reader reader(text);
    quenza::json::Value value;
    if (!reader.value(value) || !reader.finish())
        throw std::invalid_argument("bad JSON in a test: " + std::string(text));
    return value;
}

}  // namespace corvane::testing
