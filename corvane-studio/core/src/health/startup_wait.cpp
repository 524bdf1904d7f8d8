#include "corvane-core/health/startup_wait.hpp"

#include "corvane-core/log/log.hpp"
#include "corvane-core/platform/process_end.hpp"

namespace corvane::health {
namespace {
constexpr auto kTarget = log::target::kSidecarManager;
}  // namespace

Task<StartupWait> wait_for_startup(Runtime& rt, std::uint16_t port, const HealthCheckConfig& config,
                                   const platform::ProcessHandle& program, BeforeAttempt before_attempt) {
    for (std::uint32_t attempt = 1; attempt <= config.max_attempts; ++attempt) {
        if (before_attempt) before_attempt(attempt);
        auto pause = platform::ended_within(program, std::chrono::milliseconds(config.interval_ms));
        if (co_await std::move(pause)) co_return StartupWait::ProgramEnded;
        auto probe_task = health_check(rt, port, config.path, config.timeout_secs);
        if (co_await std::move(probe_task)) {
            log::info(kTarget, "Health check passed on port {} (attempt {}/{})", port, attempt, config.max_attempts);
            co_return StartupWait::Healthy;
        }
        log::debug(kTarget, "Health check attempt {}/{} on port {}", attempt, config.max_attempts, port);
        if (!program.running()) co_return StartupWait::ProgramEnded;
    }
    co_return StartupWait::TimedOut;
}

}  // namespace corvane::health
