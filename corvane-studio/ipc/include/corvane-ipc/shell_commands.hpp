#pragma once
// The shell's commands about itself: the primary backend's status and address,
// the page's confirmation that it reached the backend, the minimize-to-tray
// switch and the tail of the shell log. Log target corvane_studio_lib.

#include <cstdint>
#include <optional>
#include <string>

#include "corvane-core/app/app_state.hpp"
#include "corvane-ipc/command_table.hpp"

namespace corvane::ipc::commands {

//! The answer of get_sidecar_status.
struct SidecarStatus {
    bool running = false;               //!< answered its probe with 2xx and a JSON body
    std::optional<std::uint16_t> port;  //!< the recorded port
    std::optional<std::string> health;  //!< when running: the body's "status" text, else "ok"
    //! Where the shell's start of the backend stands: "starting", "ready",
    //! "timeout", "failed" or "stopped" (the last event of the start it
    //! stands for), none when the shell starts no backend.
    std::optional<std::string> start;
    //! The "sidecar-failed" payload of a failed start: {error, stderrTail, logPath, recoverySteps}.
    std::optional<quenza::json::Value> failure;

    //! {"running","port","health","start","failure"}, always all five, in this order, absent values null.
    quenza::json::Value to_json() const;
};

//! The word of a start's phase in SidecarStatus::start; none for Phase::None.
std::optional<std::string> start_word(BackendStart::Phase phase);

//! Probes the primary backend on its recorded port ("/health", 2 s). A
//! recorded process that has exited is forgotten first (warn line, port,
//! process id and handle cleared) and answers not running without a probe.
//! The start's phase and failure report come with every answer, so that a
//! page that loads after the start's events learns them. Never fails.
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
