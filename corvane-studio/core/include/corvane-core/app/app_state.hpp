#pragma once
// State the shell's parts share: the primary backend's process and port, the
// quitting and minimize-to-tray flags, and the release name.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "corvane-core/app/guarded.hpp"
#include "corvane-core/platform/processes.hpp"
#include "quenza-model/json/value.hpp"

namespace corvane {

//! Where the shell's start of the primary backend stands: what its events
//! told, kept for a page that was not listening when they were sent.
struct BackendStart {
    enum class Phase : std::uint8_t {
        None,      //!< no start (an external backend is used), or not begun yet
        Starting,  //!< the checks, the launch or the health wait are under way
        Ready,     //!< "sidecar-ready" was sent
        TimedOut,  //!< "sidecar-timeout" was sent: the backend runs but has not answered
        Failed,    //!< "sidecar-failed" was sent
        Stopped,   //!< the shell's own stop (its quit) came while the start ran
    };
    Phase phase = Phase::None;
    //! The "sidecar-failed" payload of a failed start.
    std::optional<quenza::json::Value> failure;
};

//! The primary backend as this shell started it. Written by its start task,
//! read by the status and address commands, emptied by the shutdown; each
//! field has its own lock and no operation holds two.
struct AppState {
    Guarded<std::optional<platform::Child>> sidecar_child;
    Guarded<std::optional<platform::Pid>> sidecar_pid;
    Guarded<std::optional<std::uint16_t>> sidecar_port;
    Guarded<BackendStart> sidecar_start;
    //! Counts the stops of the backend asked for; a start that sees it
    //! change while it runs was overtaken by a stop.
    std::atomic<std::uint64_t> stop_requests{0};
};

//! Set by the window close and the tray's quit, never cleared.
extern std::atomic<bool> APP_QUITTING;
//! Set by the page; hides the window on close instead of quitting. Memory only.
extern std::atomic<bool> MINIMIZE_TO_TRAY;

//! "corvane-studio@0.70.0-alpha.2".
const std::string& release_name();

}  // namespace corvane
