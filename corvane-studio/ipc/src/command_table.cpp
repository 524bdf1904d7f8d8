#include "corvane-ipc/command_table.hpp"

#include "corvane-ipc/event_commands.hpp"
#include "corvane-ipc/shell_commands.hpp"

namespace corvane::ipc {
namespace {

constexpr Param kEnabled[] = {{"enabled", ArgType::Bool}};
constexpr Param kLines[] = {{"lines", ArgType::Count}};
constexpr Param kEmit[] = {{"event", ArgType::Text}, {"payload", ArgType::Json}};
constexpr Param kEmitTo[] = {{"target", ArgType::Text}, {"event", ArgType::Text}, {"payload", ArgType::Json}};

constexpr Command kCommands[] = {
    task_command("get_sidecar_status", {}, commands::get_sidecar_status),
    inline_command("get_api_url", {}, commands::get_api_url),
    task_command("notify_sidecar_connected", {}, commands::notify_sidecar_connected),
    task_command("set_minimize_to_tray", kEnabled, commands::set_minimize_to_tray),
    task_command("get_minimize_to_tray", {}, commands::get_minimize_to_tray),
    inline_command("get_shell_logs", kLines, commands::get_shell_logs),
    // Framework services the shell serves itself (still judged by the capability).
    inline_command("plugin:event|emit", kEmit, commands::emit_event),
    inline_command("plugin:event|emit_to", kEmitTo, commands::emit_event_to),
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

}  // namespace corvane::ipc
