#pragma once
// State the shell's parts share: the primary backend's process and port, the
// quitting and minimize-to-tray flags, and the release name.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "corvane-core/app/guarded.hpp"
#include "corvane-core/platform/processes.hpp"

namespace corvane {

//! The primary backend as this shell started it. Written by its start task,
//! read by the status and address commands, emptied by the shutdown; each
//! field has its own lock and no operation holds two.
struct AppState {
    Guarded<std::optional<platform::Child>> sidecar_child;
    Guarded<std::optional<platform::Pid>> sidecar_pid;
    Guarded<std::optional<std::uint16_t>> sidecar_port;
};

//! Set by the window close and the tray's quit, never cleared.
extern std::atomic<bool> APP_QUITTING;
//! Set by the page; hides the window on close instead of quitting. Memory only.
extern std::atomic<bool> MINIMIZE_TO_TRAY;

//! "corvane-studio@0.70.0-alpha.2".
const std::string& release_name();

}  // namespace corvane
