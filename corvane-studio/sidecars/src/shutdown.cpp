/*
 * Stops the sidecars one after another within a bound and, if the bound runs out, goes on to a
 * forced clean-up of the known ports. stop_all_sidecars runs stop_sequence under a timeout; the
 * sequence ends the primary backend by handle, process tree and port, then OpenCode, Quenza and
 * Velmora. Both share the abandoned flag, which is set after a timeout and read between steps. The
 * primary backend's blocking work goes to the stop pool through run_stop_step.
 */
#include "corvane-sidecars/shutdown.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "corvane-core/log/log.hpp"
#include "corvane-core/process/port_tools.hpp"
#include "stop_pool.hpp"
#include "corvane-sidecars/managed.hpp"

namespace corvane::sidecars {
namespace {

constexpr auto kAppTarget = log::target::kApp;
constexpr auto kTarget = log::target::kSidecar;
constexpr std::chrono::seconds kChildWait{2};
constexpr std::chrono::seconds kPortCleanupBound{3};
constexpr std::chrono::milliseconds kAfterPortCleanup{300};

using Abandoned = std::shared_ptr<std::atomic<bool>>;

// Needs a non-null pointer, as rethrowing a null one is undefined; stop_primary calls it only
// after testing failure.
std::string what_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Kills the primary backend through its handle and waits up to 2 s for it (blocking).
void kill_through_handle(platform::Child& child) {
    log::info(kTarget, "Killing sidecar via Child handle...");
    // The kill is skipped only when try_wait reports an exit status. An error from try_wait counts
    // as still running.
    if (auto status = child.try_wait(); !status || !*status) {
        if (auto killed = child.kill(); !killed) log::warn(kTarget, "Child.kill() failed: {}", killed.error());
    }
    auto waited = child.wait_for(kChildWait);
    if (!waited) log::warn(kTarget, "Error waiting for child: {}", waited.error());
    else if (*waited) log::info(kTarget, "Sidecar child exited with status: {}", (*waited)->text());
    else log::warn(kTarget, "Timeout waiting for child to exit");
}

Task<void> stop_primary(AppContext& app, Abandoned abandoned) {
    AppState& state = app.app_state();
    Runtime& rt = app.runtime();
    state.stop_requests.fetch_add(1);
    const std::optional<std::uint16_t> port = state.sidecar_port.take();
    std::optional<platform::Child> child = state.sidecar_child.take();

    if (child) {
        // The closure owns the child, so a step still running past the shutdown's bound keeps a
        // valid handle. It is mutable because killing and waiting change the child.
        auto kill = [c = std::move(*child)]() mutable { kill_through_handle(c); };
        child.reset();
        auto kill_task = detail::run_stop_step(rt, std::move(kill));
        // A failure here is dropped so that the process tree and the port still get their turn.
        try {
            co_await std::move(kill_task);
        } catch (...) {}
        if (abandoned->load()) co_return;
    }

    // The PID is taken only now: a stop abandoned after the handle step leaves it in the state.
    if (const std::optional<platform::Pid> pid = state.sidecar_pid.take()) {
        log::info(kTarget, "Stopping sidecar process tree (parent PID: {})...", *pid);
        // What is left when the stop could not end the family ("" once it is all gone).
        auto tree = [p = *pid]() -> std::string {
            return process::graceful_kill_tree(p) ? std::string() : process::left_of_family(p);
        };
        auto tree_task = detail::run_stop_step(rt, std::move(tree));
        // Kept for later so that the abandoned check comes before any logging, whether the step
        // failed or not.
        std::exception_ptr failure;
        std::string left;
        try {
            left = co_await std::move(tree_task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (abandoned->load()) co_return;
        if (failure) log::error(kTarget, "Sidecar cleanup failed: {}", what_of(failure));
        else if (!left.empty()) log::warn(kTarget, "Sidecar could not be stopped: {} still running", left);
        else log::info(kTarget, "Primary sidecar cleanup complete for PID {}", *pid);
    }

    if (port) {
        auto clean = [p = *port] { process::kill_processes_on_port(p); };
        auto clean_task = detail::run_stop_step(rt, std::move(clean));
        // The bound limits the waiting, not the clean-up itself, which may go on in the pool.
        auto bounded = with_timeout(rt, std::move(clean_task), kPortCleanupBound);
        try {
            (void)co_await std::move(bounded);
        } catch (...) {}
        // The pause follows a timeout or an exception too, so this step takes up to about 3.3 s.
        co_await sleep_for(kAfterPortCleanup);
        if (abandoned->load()) co_return;
        log::info(kTarget, "Port {} cleanup complete", *port);
    }
    // Also reached when no child, PID or port was recorded.
    app.update_tray_status("Stopped", false);
}

// The stop proper; once the bound has run out it goes no further than the
// step it is in.
Task<void> stop_sequence(AppContext& app, ShutdownOptions options, Abandoned abandoned) {
    auto primary = stop_primary(app, abandoned);
    co_await std::move(primary);
    if (abandoned->load()) co_return;
    // Each stop logs what it could not stop; the next one runs all the same.
    auto opencode = stop_managed_process(app, app.managed_sidecars().opencode, "OpenCode");
    (void)co_await std::move(opencode);
    if (abandoned->load()) co_return;
    auto quenza = stop_managed_process(app, app.managed_sidecars().quenza, "Quenza");
    (void)co_await std::move(quenza);
    if (abandoned->load()) co_return;
    auto velmora = stop_velmora(app, options.velmora_default_port);
    (void)co_await std::move(velmora);
    if (abandoned->load()) co_return;
    log::info(kAppTarget, "All sidecars stopped");
}

}  // namespace

void force_kill_known_ports(std::span<const std::uint16_t> ports) {
    for (const std::uint16_t port : ports) process::kill_processes_on_port(port);
}

Task<void> stop_all_sidecars(AppContext& app, ShutdownOptions options) {
    // Shared ownership, because after a timeout the sequence may still read the flag when this
    // coroutine has returned.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto sequence = stop_sequence(app, options, abandoned);
    auto bounded = with_timeout(app.runtime(), std::move(sequence), options.bound);
    // Starts as true, so an exception counts as finished and leads to no forced kill.
    bool finished = true;
    try {
        finished = co_await std::move(bounded);
    } catch (...) {
        // Every step swallows its own trouble; nothing is left to do here.
    }
    if (finished) co_return;
    // Set before the forced kill, so the sequence begins no further stop beside it.
    abandoned->store(true);
    log::warn(kAppTarget, "Sidecar shutdown timed out after 5s, force-killing on known ports");
    std::vector<std::uint16_t> ports(options.known_ports.begin(), options.known_ports.end());
    auto force = [ports] { force_kill_known_ports(ports); };
    auto force_task = detail::run_stop_step(app.runtime(), std::move(force));
    try {
        co_await std::move(force_task);
    } catch (...) {}
}

}  // namespace corvane::sidecars
