// OpenCode: the `opencode` program on PATH, run as `opencode serve --port
// <port>` on demand. Log target corvane_studio_lib::opencode.

#include <fmt/format.h>

#include "async_lock.hpp"
#include "common.hpp"
#include "corvane-core/app/app_state.hpp"
#include "corvane-core/log/log.hpp"
#include "corvane-core/platform/sidecar_family.hpp"
#include "corvane-core/process/port_tools.hpp"
#include "corvane-sidecars/commands.hpp"

namespace corvane::sidecars {
namespace {

constexpr auto kTarget = log::target::kOpenCode;
constexpr std::string_view kName = "OpenCode";
constexpr std::string_view kProgram = "opencode";

// Runs `opencode --version` with its output thrown away and accepts just one outcome: an exit with
// code 0 within `bound`. launch calls it before it picks a port, so a missing program is reported
// without touching the port tools.
quenza::Result<void, std::string> presence_check(std::chrono::milliseconds bound) {
    platform::SpawnOptions spawn;
    spawn.program = std::string(kProgram);
    spawn.args = {"--version"};
    spawn.in = platform::Stdio::inherit();
    spawn.out = platform::Stdio::null();
    spawn.err = platform::Stdio::null();
    auto child = platform::spawn(spawn);
    if (!child) return quenza::make_err(fmt::format("OpenCode not found in PATH: {}", child.error()));
    auto ended = child->wait_for(bound);
    // The check is over once it has answered or run out of time: all it
    // started goes with it (a check that hangs, a process it left running),
    // whatever the start does next.
    process::kill_family(*child->family());
    // Three cases share this text: the wait itself failed, the bound passed without an exit (an
    // empty optional), or the exit code was not 0. The order of the tests matters, because each
    // dereference relies on the test before it.
    if (!ended || !*ended || (*ended)->code != 0) return quenza::make_err(std::string("OpenCode command failed"));
    return {};
}

// The blocking half of a start. It records nothing in the state: the child and its port go back in
// Started, and the caller takes it from there.
quenza::Result<detail::Started, std::string> launch(const OpenCodeOptions& options) {
    if (auto present = presence_check(options.presence_check_bound); !present)
        return quenza::make_err(std::move(present).error());
    // The check may take a while: a quit that came meanwhile gets no server.
    if (APP_QUITTING.load()) return quenza::make_err(detail::stopped_while_starting_text(kName));
    const auto port = process::select_port(options.default_port, std::nullopt);
    if (!port) return quenza::make_err(std::string("No available port found"));
    log::info(kTarget, "Starting OpenCode server on port {}...", *port);

    platform::SpawnOptions spawn;
    spawn.program = std::string(kProgram);
    // The server is told the port on its command line, and the same number is returned in Started,
    // so later probes ask where it was told to listen.
    spawn.args = {"serve", "--port", std::to_string(*port)};
    spawn.in = platform::Stdio::inherit();
    spawn.out = platform::Stdio::null();
    spawn.err = platform::Stdio::null();
    auto child = platform::spawn(spawn);
    if (!child) return quenza::make_err(fmt::format("Failed to spawn OpenCode: {}", child.error()));
    return detail::Started{std::move(child).value(), *port};
}

}  // namespace

// Asks for `/session` and drops the body: any successful answer counts as healthy, and a failure
// keeps its error text. Both the start and the status command judge the server by this probe.
Task<quenza::Result<void, std::string>> check_opencode_health(Runtime& rt, std::uint16_t port) {
    auto probe_task = health::health_check(rt, port, "/session", 2);
    auto body = co_await std::move(probe_task);
    if (!body) co_return quenza::make_err(std::move(body).error());
    co_return quenza::Result<void, std::string>{};
}

Task<CommandResult> cmd_start_opencode(AppContext& app, OpenCodeOptions options) {
    // The guard lives until the coroutine returns, so the lock also covers the health wait. A
    // second start queues here and then meets the state the first one left.
    auto lock_task = detail::opencode_start_lock().lock();
    auto guard = co_await std::move(lock_task);
    ManagedSidecarState& state = app.managed_sidecars().opencode;

    detail::Launch launch_call = [options] { return launch(options); };
    auto begin_task =
        detail::begin_start(app, state, kName, detail::check_succeeds<check_opencode_health>, std::move(launch_call));
    auto begun = co_await std::move(begin_task);
    // An answer that is already set ends the command as it stands, success or error, and no health
    // wait follows.
    if (begun.answer) co_return std::move(*begun.answer);
    // Read now, because `begun` is moved into wait_started below.
    const std::uint16_t port = begun.port;

    auto wait_task = detail::wait_started(app, state, kName, options.health, std::move(begun));
    if (auto ready = co_await std::move(wait_task); !ready) co_return quenza::make_err(std::move(ready).error());
    log::info(kTarget, "OpenCode ready on port {}", port);
    co_return ManagedSidecarStatus{true, port, std::nullopt, "ok", std::nullopt, true}.to_json();
}

Task<CommandResult> cmd_stop_opencode(AppContext& app) {
    auto stop_task = stop_managed_process(app, app.managed_sidecars().opencode, kName);
    auto stopped = co_await std::move(stop_task);
    if (!stopped) co_return quenza::make_err(std::move(stopped).error());
    co_return quenza::json::Value::null();
}

Task<CommandResult> cmd_get_opencode_status(AppContext& app, OpenCodeOptions options) {
    ManagedSidecarState& state = app.managed_sidecars().opencode;
    // The port and the managed flag are read before the probe suspends. With no recorded port the
    // default one is probed, so a server started outside the shell can show as running, but never
    // as managed.
    const auto recorded = state.current_port();
    const bool managed = state.managed.get();
    const std::uint16_t port = recorded.value_or(options.default_port);
    auto probe_task = check_opencode_health(app.runtime(), port);
    auto probe = co_await std::move(probe_task);
    ManagedSidecarStatus status;
    status.managed = recorded ? managed : false;
    // A failed probe matters only for a recorded port, where it fills in the port and the error.
    // With nothing recorded, a failure just means that no server is there, and those fields keep
    // their defaults.
    if (probe) {
        status.running = true;
        status.port = port;
        status.health = "ok";
    } else if (recorded) {
        status.port = port;
        status.error = std::move(probe).error();
    }
    co_return status.to_json();
}

}  // namespace corvane::sidecars
