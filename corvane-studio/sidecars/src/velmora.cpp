// The data-migration service Velmora: `uv run uvicorn velmora_core.main:app`
// in the folder src-velmora, started on demand. Its progress lines go to
// standard output, not to the shell log.

#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "async_lock.hpp"
#include "common.hpp"
#include "corvane-core/health/health_response.hpp"
#include "corvane-core/health/startup_wait.hpp"
#include "corvane-core/log/log.hpp"
#include "corvane-core/process/port_tools.hpp"
#include "corvane-sidecars/commands.hpp"

namespace corvane::sidecars {
namespace {

// Text and newline go out in one call, so lines from several threads don't mix. The flush matters
// when standard output is a pipe or file, where lines would otherwise sit in the buffer.
template <class... Args>
void say(fmt::format_string<Args...> f, Args&&... args) {
    std::fputs((fmt::format(f, std::forward<Args>(args)...) + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The service folder: src-velmora in the application's folder.
quenza::Result<std::filesystem::path, std::string> service_dir(const VelmoraOptions& options) {
    auto app_dir = detail::app_directory(options.app_dir);
    if (!app_dir) return quenza::make_err(std::move(app_dir).error());
    return *app_dir / "src-velmora";
}

quenza::Result<detail::Started, std::string> launch(const VelmoraOptions& options) {
    auto dir = service_dir(options);
    if (!dir) return quenza::make_err(std::move(dir).error());
    say("Velmora sidecar path: {}", dir->string());
    // Only the folder is checked here. A problem with running uv itself shows up as a failed spawn
    // or a failed wait.
    if (!detail::exists_entry(*dir))
        return quenza::make_err(fmt::format("Velmora sidecar not found at {}", dir->string()));

    std::optional<std::uint16_t> port;
    // The default port is kept whenever it is free. If the default were 8100 and something held
    // it, a free loopback port would be used instead, and that port is what gets recorded.
    if (process::is_port_available(options.default_port)) port = options.default_port;
    else port = platform::free_loopback_port();
    if (!port) return quenza::make_err(std::string("No available port found"));
    say("Starting Velmora server on port {}...", *port);

    platform::SpawnOptions spawn;
    spawn.program = "uv";
    spawn.args = {"run", "uvicorn", "velmora_core.main:app", "--port", std::to_string(*port)};
    // The service gets its port twice, as uvicorn's argument and in its environment; both must
    // come from the same value.
    spawn.env = {{"VELMORA_PORT", std::to_string(*port)}};
    // uv finds the project, and uvicorn the module velmora_core, from the working directory.
    spawn.working_dir = *dir;
    spawn.in = platform::Stdio::inherit();
    spawn.out = platform::Stdio::null();
    spawn.err = platform::Stdio::null();
    auto child = platform::spawn(spawn);
    if (!child) return quenza::make_err(fmt::format("Failed to spawn Velmora: {}", child.error()));
    return detail::Started{std::move(child).value(), *port};
}

// The service's first answer, and the attempt that got it.
struct Ready {
    health::HealthResponse answer;
    std::uint32_t attempt;
};

// One attempt of the start's wait: a HealthResponse on the port (a failed
// attempt is not reported).
Task<bool> answers(Runtime& rt, std::uint16_t port, std::uint32_t attempt, std::optional<Ready>& ready) {
    auto probe_task = check_velmora_health(rt, port);
    auto probe = co_await std::move(probe_task);
    if (!probe) co_return false;
    // Filled in before true is returned, so a Healthy outcome implies that ready holds a value. A
    // failed attempt leaves it untouched.
    ready = Ready{std::move(probe).value(), attempt};
    co_return true;
}

}  // namespace

// Velmora is probed just as Quenza is, on the same path and with the same reading of the body.
Task<quenza::Result<health::HealthResponse, std::string>> check_velmora_health(Runtime& rt, std::uint16_t port) {
    auto probe_task = check_quenza_health(rt, port);
    co_return co_await std::move(probe_task);
}

Task<CommandResult> cmd_start_velmora(AppContext& app, VelmoraOptions options) {
    // Velmora has its own lock, so its start doesn't wait for one of Quenza's.
    auto lock_task = detail::velmora_start_lock().lock();
    auto guard = co_await std::move(lock_task);
    ManagedSidecarState& state = app.managed_sidecars().velmora;

    detail::Launch launch_call = [options] { return launch(options); };
    auto begin_task = detail::begin_start(app, state, "Velmora", detail::check_succeeds<check_velmora_health>,
                                          std::move(launch_call));
    auto begun = co_await std::move(begin_task);
    if (begun.answer) co_return std::move(*begun.answer);
    const std::uint16_t port = begun.port;

    std::optional<Ready> ready;
    // Captures ready by reference, which holds because the wait is awaited in this same frame. The
    // closure is no coroutine itself: it hands its values to answers, whose frame keeps its own
    // copies of port and attempt.
    health::StartupProbe probe = [&rt = app.runtime(), port, &ready](std::uint32_t attempt) {
        return answers(rt, port, attempt, ready);
    };
    auto wait_task =
        health::wait_for_startup(begun.family->program(), options.interval, options.attempts, std::move(probe));
    const health::StartupWait outcome = co_await std::move(wait_task);
    // Compares the stop count with the one noted when the start began. It is read after the wait,
    // so a stop that came during the wait turns even a Healthy outcome into an error.
    const bool stopped = detail::overtaken_by_stop(state.stop_requests, begun.stops_before);
    if (outcome == health::StartupWait::Healthy && !stopped) {
        say("Velmora ready on port {} after {} attempts", port, ready->attempt);
        co_return ManagedSidecarStatus{true, port, ready->answer.version, ready->answer.status, std::nullopt, true}
            .to_json();
    }
    // Composed before the stop below, while the start's own outcome is what there is to describe.
    auto error_task = detail::startup_failure_text(app.runtime(), outcome, stopped, begun.family, "Velmora", port);
    std::string error = co_await std::move(error_task);
    // If another stop overtook this start, no second one is issued. Otherwise the failed service
    // is stopped here, and the caller gets the start's error whatever that stop returns.
    if (!stopped) {
        auto stop_task = stop_velmora(app, options.default_port);
        (void)co_await std::move(stop_task);
    }
    co_return quenza::make_err(std::move(error));
}

// The default port is passed along because stop_velmora cleans it when no port is recorded.
Task<CommandResult> cmd_stop_velmora(AppContext& app, VelmoraOptions options) {
    auto stop_task = stop_velmora(app, options.default_port);
    auto stopped = co_await std::move(stop_task);
    if (!stopped) co_return quenza::make_err(std::move(stopped).error());
    co_return quenza::json::Value::null();
}

Task<CommandResult> cmd_get_velmora_status(AppContext& app, VelmoraOptions options) {
    ManagedSidecarState& state = app.managed_sidecars().velmora;
    // The recorded port goes into the answer beside the probed one, so an unrecorded service on
    // the default port can be told from a recorded one.
    const auto recorded = state.port.get();
    const bool managed = state.managed.get();
    const std::uint16_t port = recorded.value_or(options.default_port);
    auto probe_task = check_velmora_health(app.runtime(), port);
    auto probe = co_await std::move(probe_task);
    co_return detail::health_response_status(recorded, managed, port, std::move(probe)).to_json();
}

CommandResult cmd_get_velmora_api_url(AppContext& app) { return api_url_of(app.managed_sidecars().velmora); }

}  // namespace corvane::sidecars
