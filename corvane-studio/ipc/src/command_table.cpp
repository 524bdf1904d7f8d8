#include "corvane-ipc/command_table.hpp"

#include "corvane-ipc/event_commands.hpp"
#include "corvane-ipc/shell_commands.hpp"
#include "corvane-ipc/sidecar_commands.hpp"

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
    task_command("cmd_start_velmora", {}, commands::cmd_start_velmora),
    task_command("cmd_stop_velmora", {}, commands::cmd_stop_velmora),
    task_command("cmd_get_velmora_status", {}, commands::cmd_get_velmora_status),
    task_command("cmd_get_velmora_api_url", {}, commands::cmd_get_velmora_api_url),
    task_command("cmd_start_quenza", {}, commands::cmd_start_quenza),
    task_command("cmd_stop_quenza", {}, commands::cmd_stop_quenza),
    task_command("cmd_get_quenza_status", {}, commands::cmd_get_quenza_status),
    task_command("cmd_get_quenza_api_url", {}, commands::cmd_get_quenza_api_url),
    task_command("cmd_start_opencode", {}, commands::cmd_start_opencode),
    task_command("cmd_stop_opencode", {}, commands::cmd_stop_opencode),
    task_command("cmd_get_opencode_status", {}, commands::cmd_get_opencode_status),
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
