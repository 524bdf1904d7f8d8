#include "corvane-core/shell/restart.hpp"

#include "corvane-core/log/log.hpp"
#include "corvane-core/platform/exec_program.hpp"
#include "corvane-core/platform/processes.hpp"

namespace corvane::shell {
namespace {

constexpr auto kTarget = log::target::kApp;

// The log must hold every line before the program is replaced.
void flush_log() {
    if (auto* logger = log::logger()) logger->flush();
}

}  // namespace

int restart_program(const std::vector<std::string>& args) {
    std::vector<std::string> kept;
    for (const auto& a : args) {
        if (kept.empty() || a != "--reset") kept.push_back(a);
    }
    if (auto exe = platform::current_executable()) {
        log::info(kTarget, "Restarting {}", exe->string());
        flush_log();
        const std::string error = platform::exec_program(*exe, kept);
        log::warn(kTarget, "Cannot restart {}: {}; restarting the running image instead", exe->string(), error);
    } else {
        log::warn(kTarget, "Cannot restart: {}; restarting the running image instead", exe.error());
    }
    flush_log();
    const std::string error = platform::exec_running_image(kept);
    log::error(kTarget, "Cannot restart the running image: {}; exiting with code {}", error, kRestartFailedExitCode);
    flush_log();
    return kRestartFailedExitCode;
}

}  // namespace corvane::shell
