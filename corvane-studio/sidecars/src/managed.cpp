/*
 * Stops on-demand sidecars and renders their status for the page. Both stops first raise the
 * state's stop counter and empty its record, then run their blocking kills through run_stop_step,
 * and finally let stop_outcome decide by what is left of the process family. A kill that throws is
 * therefore not an error in itself. stop_managed_process leaves unmanaged sidecars alone and
 * bounds each kill step, while stop_velmora also clears the default port when nothing was recorded
 * and sets no timeout of its own.
 */
#include "corvane-sidecars/managed.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "corvane-core/log/log.hpp"
#include "corvane-core/process/port_tools.hpp"
#include "stop_pool.hpp"

namespace corvane::sidecars {
namespace {

using quenza::json::Value;

constexpr auto kTarget = log::target::kSidecarManager;
constexpr std::chrono::seconds kPidStopBound{5};
constexpr std::chrono::seconds kPortStopBound{3};
// A kill of the family that its step's bound cut short gets this long more to end.
constexpr std::chrono::seconds kFamilyEndBound{1};

Value optional_text(const std::optional<std::string>& text) { return text ? Value::string(*text) : Value::null(); }

// One line of Velmora's progress on standard output.
template <class... Args>
void say(fmt::format_string<Args...> f, Args&&... args) {
    std::fputs((fmt::format(f, std::forward<Args>(args)...) + "\n").c_str(), stdout);
    // Flushed per line so that progress shows at once even when standard output is a pipe or a
    // file.
    std::fflush(stdout);
}

// The stop's answer once its steps are done: success when nothing is left
// of the family of `pid` (or there is no such family of ours), else the error
// that says what still runs.
Task<quenza::Result<void, std::string>> stop_outcome(Runtime& rt, std::optional<platform::Pid> pid,
                                                     std::string_view name) {
    // Without a recorded PID there is no family to ask about, so the stop counts as done.
    if (!pid) co_return quenza::Result<void, std::string>{};
    auto left = [p = *pid] { return process::left_of_family(p, kFamilyEndBound); };
    auto left_task = detail::run_stop_step(rt, std::move(left));
    std::string still_running;
    try {
        still_running = co_await std::move(left_task);
    } catch (...) {}
    if (still_running.empty()) co_return quenza::Result<void, std::string>{};
    co_return quenza::make_err(fmt::format("{} could not be stopped: {} still running", name, still_running));
}

}  // namespace

Value ManagedSidecarStatus::to_json() const {
    Value out = Value::object({});
    out.set("running", Value::boolean(running));
    out.set("port", port ? Value::u64(*port) : Value::null());
    out.set("version", optional_text(version));
    out.set("health", optional_text(health));
    out.set("error", optional_text(error));
    out.set("managed", Value::boolean(managed));
    return out;
}

Value api_url_of(const ManagedSidecarState& state) {
    const auto port = state.current_port();
    if (!port) return Value::null();
    return Value::string(fmt::format("http://127.0.0.1:{}", *port));
}

Task<quenza::Result<void, std::string>> stop_managed_process(AppContext& app, ManagedSidecarState& state,
                                                             std::string_view name) {
    // Raised before the record is taken and even when it is empty: a start whose launch is still
    // running has no PID here yet, and the counter is its only sign of this stop.
    state.stop_requests.fetch_add(1);
    // Taking the values empties the state, so a second stop finds nothing managed and returns
    // early instead of killing the same PID again.
    const std::optional<std::uint16_t> port = state.port.take();
    const std::optional<platform::Pid> pid = state.pid.take();
    const bool managed = state.managed.take();
    if (!managed) {
        log::info(kTarget, "{} was not managed by us, skipping stop", name);
        co_return quenza::Result<void, std::string>{};
    }
    Runtime& rt = app.runtime();
    if (pid) {
        log::info(kTarget, "Stopping {} process (PID: {})...", name, *pid);
        // The step gets its own copy of the name, because a string_view would not keep the text
        // alive if the step outlasted this wait.
        const std::string display(name);
        auto stop = [display, p = *pid] { process::graceful_kill_pid(display, p); };
        auto stop_task = detail::run_stop_step(rt, std::move(stop));
        auto bounded = with_timeout(rt, std::move(stop_task), kPidStopBound);
        try {
            (void)co_await std::move(bounded);
        } catch (...) {
            // A failed stop leaves the port clean-up below to do the work.
        }
    }
    // Runs after a successful PID stop as well, to clear whatever still holds the port. Each step
    // has its own bound, so a PID stop that uses up its 5 s still leaves 3 s for this one, about 8
    // s together.
    if (port) {
        auto clean = [p = *port] { process::kill_processes_on_port(p); };
        auto clean_task = detail::run_stop_step(rt, std::move(clean));
        auto bounded = with_timeout(rt, std::move(clean_task), kPortStopBound);
        try {
            (void)co_await std::move(bounded);
        } catch (...) {}
    }
    // The answer depends on the family alone: a port step that timed out does not by itself make
    // the stop fail.
    auto outcome_task = stop_outcome(rt, pid, name);
    auto outcome = co_await std::move(outcome_task);
    if (!outcome) {
        log::warn(kTarget, "{}", outcome.error());
        co_return outcome;
    }
    log::info(kTarget, "{} stopped", name);
    co_return outcome;
}

Task<quenza::Result<void, std::string>> stop_velmora(AppContext& app, std::uint16_t default_port) {
    ManagedSidecarState& state = app.managed_sidecars().velmora;
    // Counted here too, so that a Velmora start still in its launch or health wait sees that it
    // was overtaken.
    state.stop_requests.fetch_add(1);
    const std::optional<std::uint16_t> recorded_port = state.port.take();
    const std::optional<platform::Pid> pid = state.pid.take();
    state.managed.set(false);
    // With nothing recorded, the default argument makes this 8767, so a Velmora left over from
    // elsewhere can still be found by its port.
    const std::uint16_t port = recorded_port.value_or(default_port);

    say("Stopping Velmora on port {}...", port);
    // The recorded tree goes first; the port sweep then deals with listeners that were outside it
    // or were never recorded.
    auto work = [pid, port] {
        if (pid) {
            say("Stopping managed Velmora process (PID: {})...", *pid);
            process::force_kill_tree(*pid);
        }
        process::kill_listeners_on_port(
            port, [port](platform::Pid listener) { say("Killing process {} on port {}", listener, port); });
    };
    auto task = detail::run_stop_step(app.runtime(), std::move(work));
    try {
        co_await std::move(task);
    } catch (...) {}
    // Asked even after the work threw, since only the processes left over tell whether the stop
    // succeeded.
    auto outcome_task = stop_outcome(app.runtime(), pid, "Velmora");
    auto outcome = co_await std::move(outcome_task);
    if (!outcome) {
        say("{}", outcome.error());
        co_return outcome;
    }
    say("Velmora stopped");
    co_return outcome;
}

}  // namespace corvane::sidecars
