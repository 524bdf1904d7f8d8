#pragma once
// The page's calls of the services that need the display: dialogs, the
// clipboard, notifications, system-wide shortcuts, opening links, the
// window's and web view's state, and ending or restarting the application.
// Each body reads and checks its arguments, then hands the work to the
// AppContext's Desktop and answers when it does.
//
//   dialog|message        {message, title?, kind?, okLabel?}                → null
//   dialog|ask, confirm   {message, title?, kind?, okLabel?, cancelLabel?}  → true / false
//   dialog|open           {options?: {title, defaultPath, filters, multiple, directory}}
//                                                      → path, [paths] (multiple) or null
//   dialog|save           {options?: {title, defaultPath, filters}}         → path or null
//   clipboard|read_text   → text or null;  clipboard|write_text {text} → null
//   notification|notify, show {options: {title, body?}} → null; the permission
//                         queries answer granted (no permission exists on Linux)
//   global-shortcut|register, unregister {shortcuts: "Ctrl+K" or [..]}     → null; what a
//                         document registered is given back when it goes
//   shell|open            {path: http(s) or mailto URL}                     → null
//                         (a mail link as a click on it goes: corvane-ipc/mail_link.hpp)
//   process|exit {code?}, process|restart                                   → null
//   window|… {label?}, webview|… {label?}: "main" is the only window and view
//   event|listen, app|register_listener {event} → a listener id; event|unlisten,
//   app|remove_listener → null (the page's own listen() does the delivery)

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvane-ipc/command_table.hpp"

namespace corvane::ipc {

//! Reads the options of an open or save dialog; the error names the member.
quenza::Result<DialogRequest, std::string> read_file_dialog(DialogRequest::Kind kind,
                                                            const quenza::json::Value& options);

//! Null when `url` is an http, https or mailto URL the shell may hand to the
//! desktop, else the reason it may not.
std::optional<std::string> refuse_open_url(std::string_view url);

namespace commands {

inline constexpr Param kDialogMessage[] = {
    {"message", ArgType::Text}, {"title", ArgType::Json}, {"kind", ArgType::Json}, {"okLabel", ArgType::Json}};
inline constexpr Param kDialogAsk[] = {{"message", ArgType::Text},
                                       {"title", ArgType::Json},
                                       {"kind", ArgType::Json},
                                       {"okLabel", ArgType::Json},
                                       {"cancelLabel", ArgType::Json}};
inline constexpr Param kDialogOptions[] = {{"options", ArgType::Json}};
inline constexpr Param kClipboardText[] = {{"text", ArgType::Text}};
inline constexpr Param kNotifyOptions[] = {{"options", ArgType::Json}};
inline constexpr Param kShortcuts[] = {{"shortcuts", ArgType::Json}};
inline constexpr Param kOpenPath[] = {{"path", ArgType::Text}, {"with", ArgType::Json}};
inline constexpr Param kExitCode[] = {{"code", ArgType::Json}};
inline constexpr Param kWindowLabel[] = {{"label", ArgType::Json}};
inline constexpr Param kMonitorPoint[] = {{"label", ArgType::Json}, {"x", ArgType::Json}, {"y", ArgType::Json}};

void dialog_message(const CommandEnv& env, const Args& args, Responder respond);
void dialog_ask(const CommandEnv& env, const Args& args, Responder respond);
void dialog_confirm(const CommandEnv& env, const Args& args, Responder respond);
void dialog_open(const CommandEnv& env, const Args& args, Responder respond);
void dialog_save(const CommandEnv& env, const Args& args, Responder respond);
void clipboard_read_text(const CommandEnv& env, const Args& args, Responder respond);
void clipboard_write_text(const CommandEnv& env, const Args& args, Responder respond);
void notification_notify(const CommandEnv& env, const Args& args, Responder respond);
Answer notification_granted(const CommandEnv& env, const Args& args);
Answer notification_is_granted(const CommandEnv& env, const Args& args);
void shortcut_register(const CommandEnv& env, const Args& args, Responder respond);
void shortcut_unregister(const CommandEnv& env, const Args& args, Responder respond);
void shell_open(const CommandEnv& env, const Args& args, Responder respond);
void process_exit(const CommandEnv& env, const Args& args, Responder respond);
void process_restart(const CommandEnv& env, const Args& args, Responder respond);
//! A query or toggle of window "main" (kWindowLabel) or, for MonitorFromPoint, a monitor (kMonitorPoint).
void query_window(WindowQuery query, const CommandEnv& env, const Args& args, Responder respond);
template <WindowQuery Q>
void window_query(const CommandEnv& env, const Args& args, Responder respond) {
    query_window(Q, env, args, std::move(respond));
}
Answer window_get_all(const CommandEnv& env, const Args& args);
Answer webview_get_all(const CommandEnv& env, const Args& args);

}  // namespace commands
}  // namespace corvane::ipc
