#pragma once
// Waiting for a program the shell has just started to answer its health
// probe. The wait is that of wait_for_health (a pause, then a probe, up to
// max_attempts times, with the same log lines), and it ends as soon as the
// program has ended: a program that is gone will never answer.
// Log target corvane_studio_lib::sidecar_manager. Runtime tasks.

#include <cstdint>
#include <functional>

#include "corvane-core/health/health_check.hpp"
#include "corvane-core/platform/processes.hpp"
#include "corvane-core/runtime/runtime.hpp"

namespace corvane::health {

enum class StartupWait : std::uint8_t {
    Healthy,       //!< a probe got a 2xx answer
    TimedOut,      //!< every attempt failed while the program ran
    ProgramEnded,  //!< the program ended before a probe passed
};

//! Called with the attempt's number (1-based) before each attempt's pause.
using BeforeAttempt = std::function<void(std::uint32_t attempt)>;

//! `program` is only read at the pauses and after each failed probe; it must
//! outlive the wait. A probe under way when the program ends is awaited (it
//! fails at once when nothing else listens on the port).
Task<StartupWait> wait_for_startup(Runtime& rt, std::uint16_t port, const HealthCheckConfig& config,
                                   const platform::ProcessHandle& program, BeforeAttempt before_attempt = {});

}  // namespace corvane::health
