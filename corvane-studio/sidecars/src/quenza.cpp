// The data generator: quenza-api beside the shell's executable, started on
// demand with "--port <port>". Log target corvane_studio_lib::quenza.

#include <fmt/format.h>

#include "async_lock.hpp"
#include "corvane-core/app/app_config.hpp"
#include "corvane-core/app/dev_server.hpp"
#include "common.hpp"
#include "corvane-core/health/health_response.hpp"
#include "corvane-core/log/log.hpp"
#include "corvane-core/process/port_tools.hpp"
#include "corvane-sidecars/commands.hpp"

namespace corvane::sidecars {
namespace {

constexpr auto kTarget = log::target::kQuenza;
constexpr std::string_view kName = "Quenza";

// Steps of a start that touch the file system and start the process.
quenza::Result<detail::Started, std::string> launch(const QuenzaOptions& options) {
    auto dir = detail::app_directory(options.app_dir);
    if (!dir) return quenza::make_err(std::move(dir).error());
    const std::filesystem::path binary = *dir / platform::executable_name("quenza-api");
    log::info(kTarget, "Quenza binary path: {}", binary.string());
    // Looked for before a port is chosen, so a missing binary is reported under its own text and
    // nothing is started.
    if (!detail::exists_entry(binary))
        return quenza::make_err(fmt::format("Quenza binary not found at {}", binary.string()));

    const auto port = process::select_port(options.default_port, std::nullopt);
    if (!port) return quenza::make_err(std::string("No available port found"));
    log::info(kTarget, "Starting Quenza server on port {}...", *port);

    platform::SpawnOptions spawn;
    spawn.program = binary;
    spawn.args = {"--port", std::to_string(*port)};
    // A web UI from the development server calls the data generator too; it
    // allows the shell's own page and that server's origin, nothing else.
    if (auto dev = config::dev_server_from_environment(); dev && *dev) {
        // The embedded page comes first, then the development server's origin, each as its own
        // pair, so the arguments read --port P --cors-origin <embedded> --cors-origin <dev>. When
        // the lookup fails or yields no server, they end after the port.
        for (std::string_view origin : {config::kEmbeddedOrigin, std::string_view((*dev)->origin)}) {
            spawn.args.push_back("--cors-origin");
            spawn.args.emplace_back(origin);
        }
    }
    spawn.in = platform::Stdio::inherit();
    // With both output streams dropped the child can't block on a full pipe, but nothing it prints
    // is seen either; whether it came up is learned from the health probe alone.
    spawn.out = platform::Stdio::null();
    spawn.err = platform::Stdio::null();
    auto child = platform::spawn(spawn);
    if (!child) return quenza::make_err(fmt::format("Failed to spawn Quenza: {}", child.error()));
    // The handle moves out together with the port, so from here the caller owns the process.
    return detail::Started{std::move(child).value(), *port};
}

}  // namespace

// Fails in two ways that callers see alike as an error string: the request gets no usable answer,
// or its body can't be read as a HealthResponse.
Task<quenza::Result<health::HealthResponse, std::string>> check_quenza_health(Runtime& rt, std::uint16_t port) {
    auto probe_task = health::health_check(rt, port, "/health", 2);
    auto body = co_await std::move(probe_task);
    if (!body) co_return quenza::make_err(std::move(body).error());
    co_return health::read_health_response(*body);
}

Task<CommandResult> cmd_start_quenza(AppContext& app, QuenzaOptions options) {
    // The guard lives until this coroutine returns, so a second start waits until the first has
    // its answer. cmd_stop_quenza doesn't take this lock before it calls stop_managed_process.
    auto lock_task = detail::quenza_start_lock().lock();
    auto guard = co_await std::move(lock_task);
    ManagedSidecarState& state = app.managed_sidecars().quenza;

    // The options are copied into the closure, not moved, because options.health is still needed
    // for the wait below.
    detail::Launch launch_call = [options] { return launch(options); };
    auto begin_task =
        detail::begin_start(app, state, kName, detail::check_succeeds<check_quenza_health>, std::move(launch_call));
    auto begun = co_await std::move(begin_task);
    // An answer set by begin_start settles the call, and no wait follows.
    if (begun.answer) co_return std::move(*begun.answer);
    // Copied out now, since begun is moved into the wait below.
    const std::uint16_t port = begun.port;

    auto wait_task = detail::wait_started(app, state, kName, options.health, std::move(begun));
    if (auto ready = co_await std::move(wait_task); !ready) co_return quenza::make_err(std::move(ready).error());
    // The wait yields no version, hence one more probe. Its failure doesn't undo the start: the
    // answer then says running true with version and health null.
    auto probe_task = check_quenza_health(app.runtime(), port);
    auto probe = co_await std::move(probe_task);
    log::info(kTarget, "Quenza ready on port {}", port);
    ManagedSidecarStatus status{true, port, std::nullopt, std::nullopt, std::nullopt, true};
    if (probe) {
        status.version = probe->version;
        status.health = probe->status;
    }
    co_return status.to_json();
}

Task<CommandResult> cmd_stop_quenza(AppContext& app) {
    auto stop_task = stop_managed_process(app, app.managed_sidecars().quenza, kName);
    auto stopped = co_await std::move(stop_task);
    if (!stopped) co_return quenza::make_err(std::move(stopped).error());
    co_return quenza::json::Value::null();
}

Task<CommandResult> cmd_get_quenza_status(AppContext& app, QuenzaOptions options) {
    ManagedSidecarState& state = app.managed_sidecars().quenza;
    // Port and managed flag are read before the probe suspends, so a start or stop that runs
    // meanwhile doesn't change this answer halfway. With no port recorded, the default one is
    // probed.
    const auto recorded = state.current_port();
    const bool managed = state.managed.get();
    const std::uint16_t port = recorded.value_or(options.default_port);
    auto probe_task = check_quenza_health(app.runtime(), port);
    auto probe = co_await std::move(probe_task);
    co_return detail::health_response_status(recorded, managed, port, std::move(probe)).to_json();
}

CommandResult cmd_get_quenza_api_url(AppContext& app) { return api_url_of(app.managed_sidecars().quenza); }

}  // namespace corvane::sidecars
