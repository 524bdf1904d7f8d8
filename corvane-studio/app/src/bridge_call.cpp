/*
 * Unpacks a posted message in steps, each of which can end the call with a CallProblem: first the
 * JavaScript object, then its url, then the JSON text under call with the command and its
 * arguments.
 */
#include "bridge_call.hpp"

#include <optional>

#include "quenza-model/json/reader.hpp"

namespace corvane::app {
namespace {

std::optional<std::string> string_member(JSCValue* object, const char* name) {
    g_autoptr(JSCValue) member = jsc_value_object_get_property(object, name);
    // A missing property reads as undefined, which is not a string, so absent and mistyped members
    // both give none.
    if (!jsc_value_is_string(member)) return std::nullopt;
    g_autofree char* text = jsc_value_to_string(member);
    return std::string(text);
}

}  // namespace

quenza::Result<BridgeCall, CallProblem> read_bridge_call(JSCValue* value, const DocumentPolicy& documents) {
    if (!jsc_value_is_object(value)) return quenza::make_err(CallProblem::Unreadable);
    BridgeCall call;
    auto url = string_member(value, "url");
    if (!url) return quenza::make_err(CallProblem::Unreadable);
    // The relay in bridge_script.cpp sends no call text for a foreign origin, so this test has to
    // come before the one for call: the answer is then ForeignDocument, not Unreadable.
    if (!documents.is_app_document(*url)) return quenza::make_err(CallProblem::ForeignDocument);
    call.url = std::move(*url);

    const auto text = string_member(value, "call");
    if (!text) return quenza::make_err(CallProblem::Unreadable);
    quenza::json::Reader reader(*text);
    quenza::json::Value message;
    if (!reader.value(message) || !reader.finish() || !message.is_object())
        return quenza::make_err(CallProblem::Unreadable);
    const quenza::json::Value* cmd = message.find("cmd");
    if (cmd == nullptr || !cmd->is_string()) return quenza::make_err(CallProblem::Unreadable);
    call.command = std::string(cmd->as_string());
    const quenza::json::Value* args = message.find("args");
    call.args = args != nullptr ? *args : quenza::json::Value::object({});
    return call;
}

}  // namespace corvane::app
