/*
 * Turns a command's JSON payload into typed values, one for each declared parameter and in the
 * same order, so that a body can take them by index. decode_args walks the parameters and passes
 * each member it finds to read_member; the first failure ends the walk with an error text.
 */
#include "corvane-ipc/args.hpp"

#include "corvane-ipc/errors.hpp"
#include "quenza-model/json/field_readers.hpp"
#include "quenza-model/json/reader.hpp"
#include "quenza-model/json/writer.hpp"

namespace corvane::ipc {
namespace {

// Reads one member's value with the JSON readers of the job model, so that a
// refusal carries their complaint ("invalid type: string \"x\", expected a boolean").
quenza::Result<Args::Value, std::string> read_member(const quenza::json::Value& member, ArgType type) {
    // The readers parse text, so the member is written back to compact JSON first.
    const std::string text = quenza::json::to_compact(member);
    quenza::json::Reader reader(text);
    bool ok = false;
    Args::Value out;
    switch (type) {
        case ArgType::Bool: {
            bool b = false;
            ok = quenza::detail::read_bool(reader, b);
            out = b;
            break;
        }
        case ArgType::Count: {
            std::uint64_t n = 0;
            ok = quenza::detail::read_count(reader, n);
            out = n;
            break;
        }
        case ArgType::Text: {
            std::string s;
            ok = quenza::detail::read_text(reader, s);
            out = std::move(s);
            break;
        }
        // Takes any value as it stands and returns here, so the test of ok below concerns the
        // scalar kinds only.
        case ArgType::Json: return Args::Value(member);
    }
    if (!ok) return quenza::make_err(reader.error().message);
    return out;
}

}  // namespace

quenza::Result<Args, std::string> decode_args(std::string_view command, std::span<const Param> params,
                                              const quenza::json::Value& payload) {
    // Without parameters the payload is not looked at, so even an array passes.
    if (params.empty()) return Args{};
    // Null counts as an object without members.
    if (!payload.is_object() && !payload.is_null()) return quenza::make_err(errors::args_not_object(command));
    std::vector<Args::Value> values;
    values.reserve(params.size());
    for (const Param& param : params) {
        const quenza::json::Value* member = payload.is_object() ? payload.find(param.name) : nullptr;
        // Only Json parameters may be absent. With event (Text) and payload (Json), {"event":"x"}
        // decodes, while {} fails on event.
        if (member == nullptr && param.type == ArgType::Json) {
            values.emplace_back(quenza::json::Value());
            continue;
        }
        if (member == nullptr) return quenza::make_err(errors::missing_key(command, param.name));
        auto value = read_member(*member, param.type);
        if (!value) return quenza::make_err(errors::invalid_args(command, param.name, value.error()));
        values.push_back(std::move(value).value());
    }
    return Args(std::move(values));
}

}  // namespace corvane::ipc
