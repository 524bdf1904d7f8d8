#pragma once
// Events sent by the page (to every window, or to the window with a label), and the
// page's listeners.

#include "corvane-ipc/command_table.hpp"

namespace corvane::ipc::commands {

//! "plugin:event|emit" {event, payload}: sends the event to every window.
Answer emit_event(const CommandEnv& env, const Args& args);
//! "plugin:event|emit_to" {target, event, payload}: sends it to one window.
Answer emit_event_to(const CommandEnv& env, const Args& args);

inline constexpr Param kListenEvent[] = {{"event", ArgType::Text}};
inline constexpr Param kUnlisten[] = {{"event", ArgType::Json}, {"eventId", ArgType::Json}};

//! "plugin:event|listen" {event}: a new listener id (events reach the page by the
//! window's own delivery; the id only pairs listen with unlisten).
Answer listen_event(const CommandEnv& env, const Args& args);
//! "plugin:event|unlisten": nothing to release.
Answer unlisten_event(const CommandEnv& env, const Args& args);

//! Event names: letters, digits, '-', '/', ':' and '_', not empty.
bool valid_event_name(std::string_view name);

}  // namespace corvane::ipc::commands
