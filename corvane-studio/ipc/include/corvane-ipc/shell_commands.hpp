#pragma once
// The shell's commands about itself: the primary backend's status and address,
// the page's confirmation that it reached the backend, the minimize-to-tray
// switch and the tail of the shell log. Log target corvane_studio_lib.

#include <cstdint>
#include <optional>
#include <string>

#include "corvane-ipc/command_table.hpp"

namespace corvane::ipc::commands {

//! The answer of get_sidecar_status.
struct SidecarStatus {
    bool running = false;               //!< answered its probe with 2xx and a JSON body
    std::optional<std::uint16_t> port;  //!< the recorded port
    std::optional<std::string> health;  //!< when running: the body's "status" text, else "ok"

    //! {"running":…,"port":…,"health":…}, always all three, in this order.
    quenza::json::Value to_json() const;
};

//! Probes the primary backend on its recorded port ("/health", 2 s). A
//! recorded process that has exited is forgotten first (warn line, all three
//! fields cleared) and answers not running without a probe. Never fails.
Task<Answer> get_sidecar_status(CommandEnv env, Args args);

//! "http://127.0.0.1:{port}", or the error "Sidecar not running" without a port.
Answer get_api_url(const CommandEnv& env, const Args& args);

//! With a recorded port: an info line and the tray's status "Port {port}",
//! healthy. Without one: nothing. Answers null.
Task<Answer> notify_sidecar_connected(CommandEnv env, Args args);

//! Argument "enabled" (boolean) into MINIMIZE_TO_TRAY; answers null.
Task<Answer> set_minimize_to_tray(CommandEnv env, Args args);

//! MINIMIZE_TO_TRAY as a boolean.
Task<Answer> get_minimize_to_tray(CommandEnv env, Args args);

//! Argument "lines" (whole number >= 0): the last lines of the shell log.
Answer get_shell_logs(const CommandEnv& env, const Args& args);

}  // namespace corvane::ipc::commands
