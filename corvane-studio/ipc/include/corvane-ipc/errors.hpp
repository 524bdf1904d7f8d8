#pragma once
// The dispatcher's own error texts: what the page sees when a call is refused
// before any command runs.

#include <string>
#include <string_view>

namespace corvane::ipc::errors {

//! "command {name} not found"
std::string command_not_found(std::string_view name);
//! "command {command} missing required key {key}"
std::string missing_key(std::string_view command, std::string_view key);
//! "invalid args `{key}` for command `{command}`: {complaint}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view complaint);
//! "invalid args for command `{command}`: the arguments must be a JSON object"
std::string args_not_object(std::string_view command);

//! "IPC refused: window {label} may not call commands"
std::string window_refused(std::string_view window);
//! "IPC refused: the page's origin may not call commands"
std::string origin_refused();
//! "command {command} not allowed by the window's capability"
std::string not_in_capability(std::string_view command);
//! "command {command} not allowed: path {path} {reason}"
std::string path_refused(std::string_view command, std::string_view path, std::string_view reason);
//! "command {command} not allowed: url {reason}" (the URL itself is not repeated)
std::string url_refused(std::string_view command, std::string_view reason);
//! "the document that made the call is gone": a call of a document the window
//! no longer shows (its answer reaches nobody; the text is for the log and tests)
std::string document_gone();
//! "command {command} is not supported on this platform"
std::string not_available(std::string_view command);

}  // namespace corvane::ipc::errors
