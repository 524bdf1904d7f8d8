#pragma once
// Waiting for a program the shell has just started to answer: a pause, then
// a probe, up to a number of attempts, and the wait ends as soon as the
// program has ended: a program that is gone will never answer. With the
// sidecars' HTTP health check as the probe, the wait is that of
// wait_for_health, with the same log lines.
// Log target corvane_studio_lib::sidecar_manager. Runtime tasks.

#include <chrono>
#include <cstdint>
#include <functional>

#include "corvane-core/health/health_check.hpp"
#include "corvane-core/platform/processes.hpp"
#include "corvane-core/runtime/runtime.hpp"

namespace corvane::health {

enum class StartupWait : std::uint8_t {
    Healthy,       //!< a probe passed
    TimedOut,      //!< every attempt failed while the program ran
    ProgramEnded,  //!< the program ended before a probe passed
};

//! Called with the attempt's number (1-based) before each attempt's pause.
using BeforeAttempt = std::function<void(std::uint32_t attempt)>;

//! One attempt's probe, given the attempt's number (1-based): true when the
//! program answered as it should.
using StartupProbe = std::function<Task<bool>(std::uint32_t attempt)>;

//! Up to `attempts` times: a pause of `interval`, then `probe`. `program` is
//! only read at the pauses and after each failed probe; it must outlive the
//! wait. A probe under way when the program ends is awaited. Logs nothing of
//! its own.
Task<StartupWait> wait_for_startup(const platform::ProcessHandle& program, std::chrono::milliseconds interval,
                                   std::uint32_t attempts, StartupProbe probe, BeforeAttempt before_attempt = {});

//! As above with the health check of `config` on `port` as the probe (it
//! fails at once when nothing else listens on the port), logging each attempt
//! as wait_for_health does.
Task<StartupWait> wait_for_startup(Runtime& rt, std::uint16_t port, const HealthCheckConfig& config,
                                   const platform::ProcessHandle& program, BeforeAttempt before_attempt = {});

}  // namespace corvane::health
