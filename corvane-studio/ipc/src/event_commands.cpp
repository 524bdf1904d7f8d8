#include "corvane-ipc/event_commands.hpp"

#include <atomic>
#include <cstdint>

#include "corvane-ipc/errors.hpp"

namespace corvane::ipc::commands {

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {
Answer refuse(std::string_view command) {
    return quenza::make_err(
        errors::invalid_args(command, "event", "event names hold only letters, digits, '-', '/', ':' and '_'"));
}

std::atomic<std::uint64_t> next_listener_id{1};
}  // namespace

Answer emit_event(const CommandEnv& env, const Args& args) {
    if (!valid_event_name(args.text(0))) return refuse("plugin:event|emit");
    env.app->emit(args.text(0), args.json(1));
    return quenza::json::Value();
}

Answer emit_event_to(const CommandEnv& env, const Args& args) {
    if (!valid_event_name(args.text(1))) return refuse("plugin:event|emit_to");
    env.app->emit_to(args.text(0), args.text(1), args.json(2));
    return quenza::json::Value();
}

Answer listen_event(const CommandEnv&, const Args& args) {
    if (!valid_event_name(args.text(0))) return refuse("plugin:event|listen");
    return quenza::json::Value::u64(next_listener_id.fetch_add(1));
}

Answer unlisten_event(const CommandEnv&, const Args&) { return quenza::json::Value(); }

}  // namespace corvane::ipc::commands
