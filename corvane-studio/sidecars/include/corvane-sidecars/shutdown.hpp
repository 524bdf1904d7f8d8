#pragma once
// Stopping every sidecar when the shell quits: the primary backend, OpenCode,
// the data generator and Velmora, all within 5 s, else a kill by port.

#include <array>
#include <chrono>
#include <cstdint>
#include <span>

#include "corvane-core/app/app_context.hpp"
#include "corvane-core/runtime/runtime.hpp"

namespace corvane::sidecars {

//! The ports the forced clean-up clears, in this order.
inline constexpr std::array<std::uint16_t, 4> kKnownPorts{8765, 4096, 8766, 8767};

//! kill_processes_on_port for each port, in order, each to completion (blocking).
void force_kill_known_ports(std::span<const std::uint16_t> ports = kKnownPorts);

//! The bound of the whole stop.
inline constexpr std::chrono::seconds kShutdownBound{5};

//! What a test may point elsewhere than the real ports and the real bound.
struct ShutdownOptions {
    std::span<const std::uint16_t> known_ports = kKnownPorts;
    std::uint16_t velmora_default_port = 8767;
    std::chrono::milliseconds bound = kShutdownBound;
};

//! Never fails: every trouble is logged and the next step runs.
Task<void> stop_all_sidecars(AppContext& app, ShutdownOptions options = {});

}  // namespace corvane::sidecars
