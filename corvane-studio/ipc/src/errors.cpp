#include "corvane-ipc/errors.hpp"

#include <fmt/format.h>

namespace corvane::ipc::errors {

std::string command_not_found(std::string_view name) { return fmt::format("command {} not found", name); }

std::string missing_key(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view complaint) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, complaint);
}

std::string args_not_object(std::string_view command) {
    return fmt::format("invalid args for command `{}`: the arguments must be a JSON object", command);
}

std::string window_refused(std::string_view window) {
    return fmt::format("IPC refused: window {} may not call commands", window);
}

std::string origin_refused() { return "IPC refused: the page's origin may not call commands"; }

std::string not_in_capability(std::string_view command) {
    return fmt::format("command {} not allowed by the window's capability", command);
}

std::string path_refused(std::string_view command, std::string_view path, std::string_view reason) {
    return fmt::format("command {} not allowed: path {} {}", command, path, reason);
}

std::string url_refused(std::string_view command, std::string_view reason) {
    return fmt::format("command {} not allowed: url {}", command, reason);
}

std::string document_gone() { return "the document that made the call is gone"; }

std::string not_available(std::string_view command) {
    return fmt::format("command {} is not supported on this platform", command);
}

}  // namespace corvane::ipc::errors
