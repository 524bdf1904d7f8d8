/*
 * Carries a managed sidecar's start from the first probe to a healthy or failed end. begin_start
 * either answers at once or launches the child and records it; wait_started then watches that
 * child's health and turns any other end into an error text. Both compare the state's stop counter
 * with the value read before the launch, which is how a start learns that a stop or the shell's
 * quit overtook it. Blocking work goes to worker pools, so the coroutines only await it.
 */
#include "common.hpp"

#include <fmt/format.h>

#include <system_error>

#include "corvane-core/app/app_state.hpp"
#include "corvane-core/health/startup_wait.hpp"
#include "corvane-core/log/log.hpp"
#include "corvane-core/process/port_tools.hpp"
#include "stop_pool.hpp"

namespace corvane::sidecars::detail {

quenza::Result<std::filesystem::path, std::string> app_directory(const std::optional<std::filesystem::path>& override) {
    if (override) return *override;
    auto exe = platform::current_executable();
    if (!exe) return quenza::make_err(std::move(exe).error());
    if (!exe->has_parent_path()) return quenza::make_err(std::string("Cannot find app directory"));
    return exe->parent_path();
}

bool exists_entry(const std::filesystem::path& path) {
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    return !ec;
}

std::string stopped_while_starting_text(std::string_view name) {
    return fmt::format("{} was stopped while it started", name);
}

std::string stopped_while_starting(std::string_view target, std::string_view name) {
    std::string text = stopped_while_starting_text(name);
    log::info(target, "{}", text);
    return text;
}

bool overtaken_by_stop(const std::atomic<std::uint64_t>& stops, std::uint64_t before) {
    // Any difference counts: with 4 read before the launch, one stop makes it 5 and the start has
    // lost. Quitting overtakes a start even when the counter has not moved.
    return stops.load() != before || APP_QUITTING.load();
}

ManagedSidecarStatus health_response_status(const std::optional<std::uint16_t>& recorded, bool managed,
                                            std::uint16_t port,
                                            quenza::Result<health::HealthResponse, std::string> probe) {
    ManagedSidecarStatus status;
    // Without a recorded port the answer comes from a process on the default port, which this
    // state does not manage, whatever its flag says.
    status.managed = recorded ? managed : false;
    if (probe) {
        status.running = true;
        status.port = port;
        status.version = probe->version;
        status.health = probe->status;
    } else if (recorded) {
        // Only a recorded sidecar that fails to answer is an error. With nothing recorded, a
        // silent default port is the normal stopped state: running false, and no port or error.
        status.port = port;
        status.error = std::move(probe).error();
    }
    return status;
}

Task<StartBegin> begin_start(AppContext& app, ManagedSidecarState& state, std::string_view name, HealthyProbe healthy,
                             Launch launch) {
    Runtime& rt = app.runtime();
    const std::optional<std::uint16_t> recorded = state.current_port();
    const bool managed = state.managed.get();
    if (recorded) {
        auto probe_task = healthy(rt, *recorded);
        if (co_await std::move(probe_task)) {
            // An answer carries no family, so the caller has to return it and must not go on to
            // wait_started.
            co_return StartBegin{
                ManagedSidecarStatus{true, recorded, std::nullopt, "ok", std::nullopt, managed}.to_json(), 0, nullptr};
        }
    }
    const std::uint64_t stops_before = state.stop_requests.load();
    auto launch_task = spawn_blocking(rt, std::move(launch));
    auto started = co_await std::move(launch_task);
    if (!started) co_return StartBegin{quenza::make_err(std::move(started).error()), 0, nullptr};
    const platform::Pid pid = started->child.pid();
    // The child is recorded before the counter is compared. A stop raises the counter first and
    // takes the record afterwards, so it is either seen by the check below or finds this PID to
    // stop; with the two steps swapped, a stop between them could miss the child.
    state.set_running(started->port, pid);
    if (!overtaken_by_stop(state.stop_requests, stops_before)) {
        co_return StartBegin{std::nullopt, started->port, started->child.family(), stops_before};
    }
    // A stop that came during the launch found nothing recorded yet: what
    // this start spawned is stopped here (a stop that came after the record
    // stops it as well, which does no harm).
    if (state.pid.get() == std::optional<platform::Pid>(pid)) {
        (void)state.port.take();
        (void)state.pid.take();
        state.managed.set(false);
    }
    auto stop = [pid] { process::graceful_kill_tree(pid); };
    auto stop_task = run_stop_step(rt, std::move(stop));
    co_await std::move(stop_task);
    co_return StartBegin{quenza::make_err(stopped_while_starting(log::target::kSidecarManager, name)), 0, nullptr};
}

Task<platform::ExitStatus> ended_during_startup(Runtime& rt, std::shared_ptr<platform::Family> family,
                                                std::string_view target, std::string_view name, std::uint16_t port) {
    // Read now, because the closure below moves `family` away.
    const platform::Pid pid = family->program().pid();
    auto report = [family = std::move(family)] {
        // This wait blocks, hence the blocking pool; the closure's share of the family keeps it
        // alive meanwhile. No report within the bound gives a default ExitStatus.
        return family->wait_program(platform::kStatusReportBound).value_or(platform::ExitStatus{});
    };
    auto report_task = spawn_blocking(rt, std::move(report));
    const platform::ExitStatus status = co_await std::move(report_task);
    log::error(target, "{} process PID {} exited with status {} during its health check on port {}", name, pid,
               status.text(), port);
    co_return status;
}

Task<std::string> startup_failure_text(Runtime& rt, health::StartupWait outcome, bool stopped,
                                       std::shared_ptr<platform::Family> family, std::string_view name,
                                       std::uint16_t port) {
    // The stop is tested first: it ends the program too, so the outcome may well be ProgramEnded,
    // and a wanted stop would otherwise be logged as an error.
    if (stopped) co_return stopped_while_starting(log::target::kSidecarManager, name);
    if (outcome != health::StartupWait::ProgramEnded) co_return fmt::format("{} failed to start within timeout", name);
    auto ended_task = ended_during_startup(rt, std::move(family), log::target::kSidecarManager, name, port);
    const platform::ExitStatus status = co_await std::move(ended_task);
    co_return fmt::format("{} exited during startup ({})", name, status.text());
}

Task<quenza::Result<void, std::string>> wait_started(AppContext& app, ManagedSidecarState& state, std::string_view name,
                                                     health::HealthCheckConfig config, StartBegin begun) {
    // `begun` must come from a begin_start that gave no answer, because its family is dereferenced
    // here.
    auto wait_task = health::wait_for_startup(app.runtime(), begun.port, config, begun.family->program());
    const health::StartupWait outcome = co_await std::move(wait_task);
    // Asked after the wait: a stop during it ends the program, which ends the wait.
    const bool stopped = overtaken_by_stop(state.stop_requests, begun.stops_before);
    // A sidecar that became healthy just as a stop arrived still counts as a failed start.
    if (outcome == health::StartupWait::Healthy && !stopped) co_return quenza::Result<void, std::string>{};
    auto error_task = startup_failure_text(app.runtime(), outcome, stopped, begun.family, name, begun.port);
    std::string error = co_await std::move(error_task);
    if (!stopped) {
        // This stop raises stop_requests itself, so `stopped` has to be settled before it. Its
        // result is dropped because the caller needs the start's error; a failed stop logs its own
        // warning.
        auto stop_task = stop_managed_process(app, state, name);
        (void)co_await std::move(stop_task);
    }
    co_return quenza::make_err(std::move(error));
}

}  // namespace corvane::sidecars::detail
