/*
 * Polls a starting program until it answers as healthy, ends, or runs out of attempts. The second
 * overload builds the health probe and hands it to the first, which holds the loop.
 */
#include "corvane-core/health/startup_wait.hpp"

#include "corvane-core/platform/process_end.hpp"

namespace corvane::health {

Task<StartupWait> wait_for_startup(const platform::ProcessHandle& program, std::chrono::milliseconds interval,
                                   std::uint32_t attempts, StartupProbe probe, BeforeAttempt before_attempt) {
    for (std::uint32_t attempt = 1; attempt <= attempts; ++attempt) {
        if (before_attempt) before_attempt(attempt);
        // The pause comes before the probe, so three attempts at 500 ms take at least 1.5 s to
        // time out.
        auto pause = platform::ended_within(program, interval);
        if (co_await std::move(pause)) co_return StartupWait::ProgramEnded;
        auto probe_task = probe(attempt);
        if (co_await std::move(probe_task)) co_return StartupWait::Healthy;
        // Catches an end during the probe; without it the last attempt would report TimedOut.
        if (!program.running()) co_return StartupWait::ProgramEnded;
    }
    co_return StartupWait::TimedOut;
}

Task<StartupWait> wait_for_startup(Runtime& rt, std::uint16_t port, const HealthCheckConfig& config,
                                   const platform::ProcessHandle& program, BeforeAttempt before_attempt) {
    // config is copied because the probe outlives this call; rt is a reference and must outlive
    // the task.
    StartupProbe probe = [&rt, port, config](std::uint32_t attempt) {
        return logged_health_check(rt, port, config, attempt);
    };
    return wait_for_startup(program, std::chrono::milliseconds(config.interval_ms), config.max_attempts,
                            std::move(probe), std::move(before_attempt));
}

}  // namespace corvane::health
