/*
 * Ties each command name to its parameter list and the body that serves it. The rows form one
 * constexpr array, kCommands, made by helpers that differ in the kind of body they take.
 * find_command looks up a single row by its full name and command_table hands out the whole array,
 * so both refer to the same static data. Parameter lists for the shell's own commands and for
 * emitting events stand here, while those of the other services come from the included headers.
 * Permission is not decided here but in Capability::check, which judges the same names.
 */
#include "corvane-ipc/command_table.hpp"

#include "corvane-ipc/desktop_commands.hpp"
#include "corvane-ipc/event_commands.hpp"
#include "corvane-ipc/fs_commands.hpp"
#include "corvane-ipc/http_commands.hpp"
#include "corvane-ipc/os_app_commands.hpp"
#include "corvane-ipc/path_commands.hpp"
#include "corvane-ipc/secret_commands.hpp"
#include "corvane-ipc/shell_commands.hpp"
#include "corvane-ipc/sidecar_commands.hpp"

namespace corvane::ipc {
namespace {

// In all these lists the position of an entry is its index in the decoded Args, and its name is
// the key in the page's payload, so neither can change alone. Here {"enabled": true} gives one
// value, true at index 0, and a payload without the key is refused by decode_args.
constexpr Param kEnabled[] = {{"enabled", ArgType::Bool}};
// Decodes to service at index 0, key at 1 and value at 2. All three are Text, so swapping two
// entries would still compile and decode, but hand the body the wrong strings.
constexpr Param kStoreSecret[] = {{"service", ArgType::Text}, {"key", ArgType::Text}, {"value", ArgType::Text}};
// Shared by get_secret and delete_secret, with service and key at the same indexes as in
// kStoreSecret.
constexpr Param kSecret[] = {{"service", ArgType::Text}, {"key", ArgType::Text}};
// Any string decodes, so telling a known backend from an unknown one is left to the body.
constexpr Param kBackend[] = {{"backend", ArgType::Text}};
// Decoded into an unsigned 64-bit number, the type read_log_tail takes for its line count. The key
// is required: a payload without it is refused and gets no default.
constexpr Param kLines[] = {{"lines", ArgType::Count}};
// As a Json parameter, payload may be any JSON value or be left out: {"event": "saved"} is
// accepted, whereas a payload without event is refused.
constexpr Param kEmit[] = {{"event", ArgType::Text}, {"payload", ArgType::Json}};
// The leading target shifts the rest: event moves from index 0 in kEmit to 1, and payload from 1
// to 2, so the two bodies cannot use the same indexes. A target that is not a JSON string is
// refused.
constexpr Param kEmitTo[] = {{"target", ArgType::Text}, {"event", ArgType::Text}, {"payload", ArgType::Json}};

// A query or toggle of window "main"; its only argument is the window's label.
constexpr Command window_row(std::string_view name, AsyncBody body) {
    // Must stay constexpr, because kCommands is evaluated at compile time. A query with other
    // arguments, such as monitor_from_point with kMonitorPoint, calls async_command directly.
    return async_command(name, commands::kWindowLabel, body);
}

// Names must be unique, as find_command stops at the first match. A framework service also needs
// its entry in the area lists of capability.cpp, or Capability::check refuses it; plain names such
// as get_api_url need none. The helper must suit the body's signature: the sidecar bodies return
// Task<Answer> and go through task_command. Empty braces declare no parameters, and decode_args
// then ignores the payload. Rows may share a body: notify and show both run notification_notify,
// and the app area's register_listener runs listen_event just as the event area's listen does.
constexpr Command kCommands[] = {
    task_command("get_sidecar_status", {}, commands::get_sidecar_status),
    inline_command("get_api_url", {}, commands::get_api_url),
    task_command("notify_sidecar_connected", {}, commands::notify_sidecar_connected),
    task_command("set_minimize_to_tray", kEnabled, commands::set_minimize_to_tray),
    task_command("get_minimize_to_tray", {}, commands::get_minimize_to_tray),
    task_command("store_secret", kStoreSecret, commands::store_secret),
    task_command("get_secret", kSecret, commands::get_secret),
    task_command("delete_secret", kSecret, commands::delete_secret),
    task_command("get_credential_backend", {}, commands::get_credential_backend),
    task_command("set_credential_backend", kBackend, commands::set_credential_backend),
    task_command("migrate_keychain_to_file", {}, commands::migrate_keychain_to_file),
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
    // File system (fs_commands.hpp).
    task_command("plugin:fs|exists", commands::kFsPath, commands::fs_exists),
    task_command("plugin:fs|mkdir", commands::kFsPathOptions, commands::fs_mkdir),
    task_command("plugin:fs|read_dir", commands::kFsPath, commands::fs_read_dir),
    task_command("plugin:fs|read_file", commands::kFsPath, commands::fs_read_file),
    task_command("plugin:fs|read_text_file", commands::kFsPath, commands::fs_read_text_file),
    task_command("plugin:fs|read_text_file_lines", commands::kFsPath, commands::fs_read_text_file_lines),
    task_command("plugin:fs|read_text_file_lines_next", commands::kFsRid, commands::fs_read_text_file_lines_next),
    task_command("plugin:fs|open", commands::kFsPathOptions, commands::fs_open),
    task_command("plugin:fs|read", commands::kFsRead, commands::fs_read),
    task_command("plugin:fs|write", commands::kFsWrite, commands::fs_write),
    task_command("plugin:fs|write_file", commands::kFsWriteFile, commands::fs_write_file),
    task_command("plugin:fs|write_text_file", commands::kFsWriteText, commands::fs_write_text_file),
    inline_command("plugin:resources|close", commands::kFsRid, commands::resources_close),
    // HTTP (http_commands.hpp).
    task_command("plugin:http|fetch", commands::kFetch, commands::http_fetch),
    task_command("plugin:http|fetch_send", commands::kFetchRid, commands::http_fetch_send),
    task_command("plugin:http|fetch_read_body", commands::kFetchRid, commands::http_fetch_read_body),
    inline_command("plugin:http|fetch_cancel", commands::kFetchRid, commands::http_fetch_cancel),
    inline_command("plugin:http|fetch_cancel_body", commands::kFetchRid, commands::http_fetch_cancel_body),
    // Paths (path_commands.hpp).
    inline_command("plugin:path|basename", commands::kPathBasename, commands::path_basename),
    inline_command("plugin:path|dirname", commands::kPathText, commands::path_dirname),
    inline_command("plugin:path|extname", commands::kPathText, commands::path_extname),
    inline_command("plugin:path|is_absolute", commands::kPathText, commands::path_is_absolute),
    inline_command("plugin:path|join", commands::kPathParts, commands::path_join),
    inline_command("plugin:path|normalize", commands::kPathText, commands::path_normalize),
    inline_command("plugin:path|resolve", commands::kPathParts, commands::path_resolve),
    inline_command("plugin:path|resolve_directory", commands::kPathDirectory, commands::path_resolve_directory),
    // OS and application (os_app_commands.hpp).
    inline_command("plugin:os|arch", {}, commands::os_arch),
    inline_command("plugin:os|exe_extension", {}, commands::os_exe_extension),
    inline_command("plugin:os|family", {}, commands::os_family),
    inline_command("plugin:os|locale", {}, commands::os_locale),
    inline_command("plugin:os|os_type", {}, commands::os_type),
    inline_command("plugin:os|platform", {}, commands::os_platform),
    inline_command("plugin:os|version", {}, commands::os_version),
    inline_command("plugin:app|name", {}, commands::app_name),
    inline_command("plugin:app|version", {}, commands::app_version),
    inline_command("plugin:app|identifier", {}, commands::app_identifier),
    inline_command("plugin:app|bundle_type", {}, commands::app_bundle_type),
    inline_command("plugin:app|framework_version", {}, commands::app_framework_version),

    inline_command("plugin:event|listen", commands::kListenEvent, commands::listen_event),
    inline_command("plugin:event|unlisten", commands::kUnlisten, commands::unlisten_event),
    inline_command("plugin:app|register_listener", commands::kListenEvent, commands::listen_event),
    inline_command("plugin:app|remove_listener", commands::kUnlisten, commands::unlisten_event),

    async_command("plugin:dialog|message", commands::kDialogMessage, commands::dialog_message),
    async_command("plugin:dialog|ask", commands::kDialogAsk, commands::dialog_ask),
    async_command("plugin:dialog|confirm", commands::kDialogAsk, commands::dialog_confirm),
    async_command("plugin:dialog|open", commands::kDialogOptions, commands::dialog_open),
    async_command("plugin:dialog|save", commands::kDialogOptions, commands::dialog_save),
    async_command("plugin:clipboard|read_text", {}, commands::clipboard_read_text),
    async_command("plugin:clipboard|write_text", commands::kClipboardText, commands::clipboard_write_text),
    async_command("plugin:notification|notify", commands::kNotifyOptions, commands::notification_notify),
    async_command("plugin:notification|show", commands::kNotifyOptions, commands::notification_notify),
    inline_command("plugin:notification|is_permission_granted", {}, commands::notification_is_granted),
    inline_command("plugin:notification|request_permission", {}, commands::notification_granted),
    inline_command("plugin:notification|permission_state", {}, commands::notification_granted),
    inline_command("plugin:notification|check_permissions", {}, commands::notification_granted),
    async_command("plugin:global-shortcut|register", commands::kShortcuts, commands::shortcut_register),
    async_command("plugin:global-shortcut|unregister", commands::kShortcuts, commands::shortcut_unregister),
    async_command("plugin:shell|open", commands::kOpenPath, commands::shell_open),
    async_command("plugin:process|exit", commands::kExitCode, commands::process_exit),
    async_command("plugin:process|restart", {}, commands::process_restart),

    inline_command("plugin:window|get_all_windows", {}, commands::window_get_all),
    window_row("plugin:window|available_monitors", commands::window_query<WindowQuery::AvailableMonitors>),
    window_row("plugin:window|current_monitor", commands::window_query<WindowQuery::CurrentMonitor>),
    window_row("plugin:window|primary_monitor", commands::window_query<WindowQuery::PrimaryMonitor>),
    async_command("plugin:window|monitor_from_point", commands::kMonitorPoint,
                  commands::window_query<WindowQuery::MonitorFromPoint>),
    window_row("plugin:window|cursor_position", commands::window_query<WindowQuery::CursorPosition>),
    window_row("plugin:window|inner_position", commands::window_query<WindowQuery::InnerPosition>),
    window_row("plugin:window|inner_size", commands::window_query<WindowQuery::InnerSize>),
    window_row("plugin:window|outer_position", commands::window_query<WindowQuery::OuterPosition>),
    window_row("plugin:window|outer_size", commands::window_query<WindowQuery::OuterSize>),
    window_row("plugin:window|scale_factor", commands::window_query<WindowQuery::ScaleFactor>),
    window_row("plugin:window|theme", commands::window_query<WindowQuery::Theme>),
    window_row("plugin:window|title", commands::window_query<WindowQuery::Title>),
    window_row("plugin:window|is_always_on_top", commands::window_query<WindowQuery::IsAlwaysOnTop>),
    window_row("plugin:window|is_closable", commands::window_query<WindowQuery::IsClosable>),
    window_row("plugin:window|is_decorated", commands::window_query<WindowQuery::IsDecorated>),
    window_row("plugin:window|is_enabled", commands::window_query<WindowQuery::IsEnabled>),
    window_row("plugin:window|is_focused", commands::window_query<WindowQuery::IsFocused>),
    window_row("plugin:window|is_fullscreen", commands::window_query<WindowQuery::IsFullscreen>),
    window_row("plugin:window|is_maximizable", commands::window_query<WindowQuery::IsMaximizable>),
    window_row("plugin:window|is_maximized", commands::window_query<WindowQuery::IsMaximized>),
    window_row("plugin:window|is_minimizable", commands::window_query<WindowQuery::IsMinimizable>),
    window_row("plugin:window|is_minimized", commands::window_query<WindowQuery::IsMinimized>),
    window_row("plugin:window|is_resizable", commands::window_query<WindowQuery::IsResizable>),
    window_row("plugin:window|is_visible", commands::window_query<WindowQuery::IsVisible>),
    window_row("plugin:window|internal_toggle_maximize", commands::window_query<WindowQuery::ToggleMaximize>),
    inline_command("plugin:webview|get_all_webviews", {}, commands::webview_get_all),
    async_command("plugin:webview|webview_position", commands::kWindowLabel,
                  commands::window_query<WindowQuery::WebviewPosition>),
    async_command("plugin:webview|webview_size", commands::kWindowLabel,
                  commands::window_query<WindowQuery::WebviewSize>),
    async_command("plugin:webview|internal_toggle_devtools", commands::kWindowLabel,
                  commands::window_query<WindowQuery::ToggleDevtools>),
};

}  // namespace

// The rows come in the order written above, which is by group and not sorted, so a binary search
// by name would not work on them. Static storage keeps the span valid for the whole run of the
// program.
std::span<const Command> command_table() { return kCommands; }

// Matches the full name, prefix and bar included, and case counts: "plugin:fs|exists" finds its
// row, but "exists" and "fs|exists" do not. The result points into the static table and must not
// be freed.
const Command* find_command(std::string_view name) {
    // The loop variable has to be a reference: with a copy, the address returned below would be
    // that of a local that is gone after the return.
    for (const Command& command : kCommands) {
        if (command.name == name) return &command;
    }
    // Null stands for any name without a row, so callers must test for it. Capability::check lets
    // unknown names through when they lack the service prefix, and also listed services that have
    // no row, such as "plugin:menu|popup"; for both, this result is what shows that there is no
    // body to run.
    return nullptr;
}

}  // namespace corvane::ipc
