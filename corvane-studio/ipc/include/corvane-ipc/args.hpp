#pragma once
// Named arguments of a command: declared per command, decoded from the call's
// JSON object before the command body runs. Members the command does not take
// are ignored; a missing or mistyped member fails the call and nothing runs.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quenza-model/json/value.hpp"
#include "quenza-model/result.hpp"

namespace corvane::ipc {

enum class ArgType : std::uint8_t {
    Bool,   //!< true or false
    Count,  //!< a whole number >= 0
    Text,   //!< a string
    Json,   //!< any JSON value; a missing member is null
};

struct Param {
    std::string_view name;
    ArgType type;
};

//! Decoded arguments, in the order the command declares them.
class Args {
public:
    using Value = std::variant<bool, std::uint64_t, std::string, quenza::json::Value>;

    Args() = default;
    explicit Args(std::vector<Value> values) : values_(std::move(values)) {}

    bool flag(std::size_t i) const { return std::get<bool>(values_.at(i)); }
    std::uint64_t count(std::size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
    const std::string& text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
    const quenza::json::Value& json(std::size_t i) const { return std::get<quenza::json::Value>(values_.at(i)); }
    std::size_t size() const noexcept { return values_.size(); }

private:
    std::vector<Value> values_;
};

//! Decodes `params` from `payload` (an object, or null for no members) in
//! declaration order; the first failure is the error text, naming `command`.
quenza::Result<Args, std::string> decode_args(std::string_view command, std::span<const Param> params,
                                              const quenza::json::Value& payload);

}  // namespace corvane::ipc
