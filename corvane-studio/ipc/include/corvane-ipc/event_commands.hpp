#pragma once
// Events sent by the page: to every window, or to the window with a label.

#include "corvane-ipc/command_table.hpp"

namespace corvane::ipc::commands {

//! "plugin:event|emit" {event, payload}: sends the event to every window.
Answer emit_event(const CommandEnv& env, const Args& args);
//! "plugin:event|emit_to" {target, event, payload}: sends it to one window.
Answer emit_event_to(const CommandEnv& env, const Args& args);

//! Event names: letters, digits, '-', '/', ':' and '_', not empty.
bool valid_event_name(std::string_view name);

}  // namespace corvane::ipc::commands
