/*
 * Answers commands about the sidecar process, the tray setting and the shell log. The status
 * command does the most: it reads the start report and the port, checks whether the child has
 * exited, and otherwise probes its health over HTTP. When it finds the child gone, it clears the
 * port, the pid and the child in the shared state. The other sidecar commands read that same port,
 * so they see the change at once.
 */
#include "corvane-ipc/shell_commands.hpp"

#include <fmt/format.h>

#include "corvane-core/app/app_state.hpp"
#include "corvane-core/health/health_check.hpp"
#include "corvane-core/log/log.hpp"
#include "corvane-ipc/shell_logs.hpp"
#include "quenza-model/json/reader.hpp"

namespace corvane::ipc::commands {
namespace {

using quenza::json::Value;

constexpr auto kTarget = log::target::kApp;

// The health body as the status reads it: none when it is not JSON, else the
// "status" member when that is a text, else "ok".
std::optional<std::string> health_of(std::string_view body) {
    quenza::json::Reader reader(body);
    Value value;
    if (!reader.value(value) || !reader.finish()) return std::nullopt;
    if (value.is_object()) {
        if (const Value* status = value.find("status"); status != nullptr && status->is_string())
            return std::string(status->as_string());
    }
    return std::string("ok");
}

}  // namespace

// Each key is present in the answer, with null for a value that is not known.
Value SidecarStatus::to_json() const {
    Value out = Value::object({});
    out.set("running", Value::boolean(running));
    out.set("port", port ? Value::u64(*port) : Value::null());
    out.set("health", health ? Value::string(*health) : Value::null());
    out.set("start", start ? Value::string(*start) : Value::null());
    out.set("failure", failure ? *failure : Value::null());
    return out;
}

std::optional<std::string> start_word(BackendStart::Phase phase) {
    using Phase = BackendStart::Phase;
    switch (phase) {
        case Phase::None: return std::nullopt;
        case Phase::Starting: return "starting";
        case Phase::Ready: return "ready";
        case Phase::TimedOut: return "timeout";
        case Phase::Failed: return "failed";
        case Phase::Stopped: return "stopped";
    }
    // Reached only by a value that none of the cases names.
    return std::nullopt;
}

Task<Answer> get_sidecar_status(CommandEnv env, Args) {
    AppState& state = env.app->app_state();
    // Read first: the port below belongs to the start this report is of, or a later one.
    const BackendStart start = state.sidecar_start.get();
    SidecarStatus status;
    status.start = start_word(start.phase);
    status.failure = start.failure;
    const std::optional<std::uint16_t> port = state.sidecar_port.get();
    // Without a port there is nothing to probe, but the start word and the failure still reach the
    // caller.
    if (!port) co_return status.to_json();

    // Checks without waiting for the child. Empty covers three cases: no child is held, it still
    // runs, or its state cannot be read; each of them goes on to the probe.
    const std::optional<platform::ExitStatus> exited =
        state.sidecar_child.with([](std::optional<platform::Child>& child) -> std::optional<platform::ExitStatus> {
            if (!child) return std::nullopt;
            auto status = child->try_wait();
            return status ? *status : std::nullopt;  // unreadable: the probe below tells
        });
    if (exited) {
        log::warn(kTarget, "Sidecar process exited with status {} \u2014 clearing port", exited->text());
        // From here on get_api_url reports that the sidecar is not running, and the next status
        // call stops at the missing port. This answer carries no port either, since status.port is
        // not set yet.
        state.sidecar_port.set(std::nullopt);
        state.sidecar_pid.set(std::nullopt);
        state.sidecar_child.take();  // the handle closes here, outside the lock
        co_return status.to_json();
    }

    auto probe_task = health::health_check(env.app->runtime(), *port, "/health", 2);
    auto probe = co_await std::move(probe_task);
    status.port = port;
    // The port is reported even when the probe fails. running needs more than a reply: its body
    // must also parse as JSON, because health_of gives none otherwise.
    if (probe) {
        status.health = health_of(*probe);
        status.running = status.health.has_value();
    }
    co_return status.to_json();
}

// Looks only at the stored port and does not probe it, so the address of a process that has just
// exited is given out until a status call clears it.
Answer get_api_url(const CommandEnv& env, const Args&) {
    const auto port = env.app->app_state().sidecar_port.get();
    if (!port) return quenza::make_err(std::string("Sidecar not running"));
    return Value::string(fmt::format("http://127.0.0.1:{}", *port));
}

Task<Answer> notify_sidecar_connected(CommandEnv env, Args) {
    // Without a port the call does nothing, and the answer is null in both cases.
    if (const auto port = env.app->app_state().sidecar_port.get()) {
        log::info(kTarget, "Frontend confirmed sidecar connected on port {}", *port);
        env.app->update_tray_status(fmt::format("Port {}", *port), true);
    }
    co_return Value::null();
}

Task<Answer> set_minimize_to_tray(CommandEnv, Args args) {
    // Changes the value in memory that get_minimize_to_tray reads; nothing is saved to disk here.
    MINIMIZE_TO_TRAY.store(args.flag(0));
    co_return Value::null();
}

Task<Answer> get_minimize_to_tray(CommandEnv, Args) { co_return Value::boolean(MINIMIZE_TO_TRAY.load()); }

Answer get_shell_logs(const CommandEnv& env, const Args& args) {
    // The count is the number of lines wanted from the end. A log file that does not exist gives
    // an empty text, not an error.
    auto tail = read_log_tail(env.log_path(), args.count(0));
    if (!tail) return quenza::make_err(std::move(tail).error());
    return Value::string(*tail);
}

}  // namespace corvane::ipc::commands
