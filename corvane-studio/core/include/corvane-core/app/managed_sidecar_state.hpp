#pragma once
// What the shell has running of each sidecar that the page starts and stops
// (the data generator, Velmora, OpenCode): one record per sidecar, each field
// behind its own lock, no operation holding two.

#include <atomic>
#include <cstdint>
#include <optional>

#include "corvane-core/app/guarded.hpp"
#include "corvane-core/platform/processes.hpp"

namespace corvane {

struct ManagedSidecarState {
    Guarded<std::optional<platform::Pid>> pid;   //!< the child this shell spawned
    Guarded<std::optional<std::uint16_t>> port;  //!< where it was started on 127.0.0.1
    Guarded<bool> managed;                       //!< true only while the shell owns a process it spawned
    //! Counts the stops asked for; a start that sees it change while it
    //! launched stops what it launched, since that stop found nothing yet.
    std::atomic<std::uint64_t> stop_requests{0};

    //! After a spawn: port, pid and managed, in this order, each under its own lock.
    void set_running(std::uint16_t new_port, std::optional<platform::Pid> new_pid) {
        port.set(new_port);
        pid.set(new_pid);
        managed.set(true);
    }
    std::optional<std::uint16_t> current_port() const { return port.get(); }
};

//! The three managed sidecars, one record each, all empty at start.
struct ManagedSidecars {
    ManagedSidecarState quenza;
    ManagedSidecarState velmora;
    ManagedSidecarState opencode;
};

}  // namespace corvane
