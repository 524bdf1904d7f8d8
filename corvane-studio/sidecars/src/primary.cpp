/*
 * Starts the backend process, waits until it answers its health check, and keeps the shared
 * AppState, the tray and the page events in step with how that goes. primary_sidecar_task is the
 * outer run: preflight checks first, then start_sidecar, and an error from that becomes a single
 * failure report. Within start_sidecar, launch does the blocking work of choosing a port, finding
 * the binary and spawning it, after which the child is recorded and watched. A stop that overtakes
 * the start, or a health wait that runs out, is answered as success. The backend's standard error
 * goes to a log file, whose last lines are put into the failure report.
 */
#include "corvane-sidecars/primary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "common.hpp"
#include "corvane-core/health/startup_wait.hpp"
#include "corvane-core/log/log.hpp"
#include "corvane-core/platform/home_dir.hpp"
#include "corvane-core/platform/read_at.hpp"
#include "corvane-core/platform/unique_fd.hpp"
#include "corvane-core/process/port_tools.hpp"
#include "corvane-sidecars/preflight.hpp"
#include "stop_pool.hpp"
#include "quenza-model/utf8.hpp"

namespace corvane::sidecars {
namespace {

namespace fs = std::filesystem;
using quenza::json::Value;

constexpr auto kAppTarget = log::target::kApp;
constexpr auto kTarget = log::target::kSidecar;
constexpr std::string_view kBuild = "release";
constexpr std::string_view kPortVariable = "CORVANE_PORT";
// With the interval below this gives the old holder of the port about 5 x 500 ms = 2.5 seconds to
// let go of it.
constexpr std::uint32_t kReleaseAttempts = 5;
constexpr std::chrono::milliseconds kReleaseInterval{500};
constexpr std::size_t kTailLines = 30;

// Opens the capture file for writing, created or truncated to empty.
quenza::Result<platform::UniqueFd, std::string> open_stderr_log(const fs::path& path) {
    // Truncation makes each launch start with an empty log, so lines from an earlier backend do
    // not mix with those of the current one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return quenza::make_err(std::error_code(errno, std::generic_category()).message());
    return platform::UniqueFd(fd);
}

// The child's standard error: the capture file, or none for the null device.
platform::UniqueFd stderr_target() {
    // Each failure in here is logged and answered with an empty descriptor, which launch turns
    // into the null device. Trouble with the log thus costs the captured output but never the
    // start.
    const auto home = platform::home_dir();
    if (!home) {
        log::warn(kTarget, "Could not determine stderr log path, falling back to null");
        return {};
    }
    const fs::path logs = *home / ".corvane" / "logs";
    std::error_code ec;
    fs::create_directories(logs, ec);
    if (ec) {
        log::warn(kTarget, "Could not determine stderr log path, falling back to null");
        return {};
    }
    const fs::path path = logs / "sidecar-stderr.log";
    log::info(kTarget, "Redirecting sidecar stderr to {}", path.string());
    auto file = open_stderr_log(path);
    if (!file) {
        log::warn(kTarget, "Failed to create stderr log file {}: {}, falling back to null", path.string(),
                  file.error());
        return {};
    }
    return std::move(file).value();
}

// Steps of the start that touch the file system and start the process.
quenza::Result<detail::Started, std::string> launch(const PrimaryOptions& options) {
    // The same variable name serves twice: it is handed to select_port here, and in the child's
    // environment below it carries the port that was chosen.
    const auto port = process::select_port(options.default_port, kPortVariable);
    if (!port) return quenza::make_err(std::string("No available port found"));

    auto located = locate_sidecar_binary(options);
    if (!located) return quenza::make_err(std::move(located).error());
    const fs::path binary = std::move(located).value();
    // Gives a missing file its own message with the path, before the stderr log is truncated and a
    // spawn is tried.
    if (!detail::exists_entry(binary)) {
        const std::string error = fmt::format("Sidecar binary not found at {}", binary.string());
        log::error(kTarget, "{}", error);
        return quenza::make_err(error);
    }
    std::error_code ec;
    const auto size = fs::file_size(binary, ec);
    // On an error file_size returns the largest value of its type, so 0 is logged instead. The
    // size is for the log only, and a failure to read it does not stop the launch.
    log::info(kTarget, "Sidecar binary verified at {} (size: {} bytes)", binary.string(), ec ? 0 : size);
    log::info(kTarget, "Starting sidecar on port {} from {} (build: {})", *port, binary.string(), kBuild);

    // Held in a named variable because Stdio::to_fd gets only the descriptor's number: it must
    // stay open until spawn has returned. This process's own copy closes when launch ends.
    const platform::UniqueFd err = stderr_target();
    platform::SpawnOptions spawn;
    spawn.program = binary;
    spawn.env = {{std::string(kPortVariable), std::to_string(*port)}};
    spawn.in = platform::Stdio::null();
    spawn.out = platform::Stdio::null();
    spawn.err = err ? platform::Stdio::to_fd(err.get()) : platform::Stdio::null();
    auto child = platform::spawn(spawn);
    if (!child) return quenza::make_err(fmt::format("Failed to spawn sidecar: {}", child.error()));
    log::info(kTarget, "Sidecar spawned: PID {}, port {}, build {}", child->pid(), *port, kBuild);
    return detail::Started{std::move(child).value(), *port};
}

// A start that fails once the backend has been spawned: what is left of the
// backend's family is stopped (the recorded values stay, as for any start).
// The error text for the failure report.
Task<std::string> fail_started(AppContext& app, platform::Pid pid, std::string error) {
    auto stop = [pid] { process::graceful_kill_tree(pid); };
    auto stop_task = detail::run_stop_step(app.runtime(), std::move(stop));
    try {
        co_await std::move(stop_task);
    } catch (...) {
        // The stop logs its own trouble; the failure is reported all the same.
    }
    co_return error;
}

// Changes the phase alone. A failure report stored earlier stays where it is.
void set_phase(AppState& state, BackendStart::Phase phase) {
    state.sidecar_start.with([phase](BackendStart& start) { start.phase = phase; });
}

// A start that the shell's own stop (its quit) overtook: no failure, and the
// stop has the tray. Success, as start_sidecar answers it.
quenza::Result<void, std::string> stopped_while_starting(AppState& state) {
    (void)detail::stopped_while_starting(kTarget, "Sidecar");
    set_phase(state, BackendStart::Phase::Stopped);
    return {};
}

// Every failed start ends here, whatever step failed: the log, the tray, the
// page's event, and the report kept for a page that loads later.
void report_failure(AppContext& app, std::string_view error) {
    log::error(kAppTarget, "Failed to start sidecar: {}", error);
    // Built before the state is entered, because failure_report reads the log file and that work
    // should not happen inside `with`.
    Value report = failure_report(error);
    // Phase and report change in one `with` call, and before the event is emitted, so a page that
    // looks at the state on receiving the event finds the report there.
    app.app_state().sidecar_start.with([&](BackendStart& start) {
        start.phase = BackendStart::Phase::Failed;
        start.failure = report;
    });
    app.update_tray_status("Failed to start", false);
    app.emit("sidecar-failed", report);
}

// What the recorded child looks like after a passed health check.
struct Missing {};
// Also stands for a child whose status could not be read: the passed health check then gets the
// benefit of the doubt.
struct Running {};
using ChildLook = std::variant<Missing, Running, platform::ExitStatus>;

}  // namespace

// Tries the onedir layout next to the executable, then the two places under resource_dir, and
// falls back to a single file. An error means only that the executable's directory could not be
// found out, not that the binary is missing.
quenza::Result<fs::path, std::string> locate_sidecar_binary(const PrimaryOptions& options) {
    fs::path dir;
    if (options.app_dir) {
        dir = *options.app_dir;
    } else {
        auto exe = platform::current_executable();
        if (!exe) return quenza::make_err(fmt::format("Failed to get executable path: {}", exe.error()));
        if (!exe->has_parent_path()) return quenza::make_err(std::string("Failed to get executable directory"));
        dir = exe->parent_path();
    }
    const std::string binary = platform::executable_name("tarvik");
    const fs::path local = dir / "tarvik-onedir" / binary;
    if (detail::exists_entry(local)) {
        log::info(kTarget, "Using onedir sidecar at {}", local.string());
        return local;
    }
    // Without a resource_dir both resource layouts are skipped. Unlike the preflight check, this
    // function does not derive one from the executable's directory.
    if (options.resource_dir) {
        const fs::path resource = *options.resource_dir / "tarvik-onedir" / binary;
        if (detail::exists_entry(resource)) {
            log::info(kTarget, "Using onedir sidecar from resources at {}", resource.string());
            return resource;
        }
        const fs::path nested = *options.resource_dir / "resources" / "tarvik-onedir" / binary;
        if (detail::exists_entry(nested)) {
            log::info(kTarget, "Using onedir sidecar from nested resources at {}", nested.string());
            return nested;
        }
    }
    // Returned without a test, unlike the paths above, so the caller must check that it exists.
    return dir / binary;
}

// Names the same file that stderr_target opens, but creates nothing: the path may lead to a file
// that is not there yet.
std::optional<fs::path> sidecar_stderr_log_path() {
    const auto home = platform::home_dir();
    if (!home) return std::nullopt;
    return *home / ".corvane" / "logs" / "sidecar-stderr.log";
}

// Returns at most the last `max_lines` lines, joined by line feeds with none at the end. It looks
// only at a window at the end of the file, so a huge log costs no more than a small one. A file
// that cannot be read, is empty or is not valid UTF-8 gives nullopt.
std::optional<std::string> read_tail(const fs::path& path, std::size_t max_lines) {
    const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // One byte more than the window: a line feed there means the window
    // begins with a whole line.
    const auto start = size > kTailWindowBytes ? size - kTailWindowBytes - 1 : 0;
    // For a file 10 bytes longer than the window, start is 9 and window + 1 bytes are read. For
    // one just 1 byte longer, start is 0: the whole file is read and no line is cut off.
    std::string text(static_cast<std::size_t>(size - start), '\0');
    const auto read = platform::read_at(file.get(), start, text.data(), text.size());
    if (!read) return std::nullopt;
    // The read can yield less than asked for if the file shrank after fstat. The resize drops the
    // unused zero bytes.
    text.resize(*read);
    if (start > 0) {
        // Up to the first line feed: the end of a line that began before the window.
        const auto lf = text.find('\n');
        // With no line feed at all, the text is a piece of one long line and is dropped whole,
        // which ends in nullopt below.
        text.erase(0, lf == std::string::npos ? text.size() : lf + 1);
    }
    // Must come after the cut: the window can begin in the middle of a multi-byte character, and
    // those stray bytes leave with the partial first line.
    if (!quenza::utf8::is_valid(text)) return std::nullopt;
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // A last line without a line feed ends the loop here. Text that ends in one empties `rest`
        // instead, so "a\nb\n" gives two lines and not a third, empty one.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (lines.empty()) return std::nullopt;
    const std::size_t first = lines.size() > max_lines ? lines.size() - max_lines : 0;
    std::string out;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) out += '\n';
        out += lines[i];
    }
    return out;
}

// Unlike a preflight check, the report always has all its keys, with null for what is unknown.
// logPath is null only without a home directory, while stderrTail is also null when read_tail
// finds nothing to give.
Value failure_report(std::string_view error) {
    const auto home = platform::home_dir();
    std::optional<std::string> log_path;
    std::optional<std::string> tail;
    if (home) {
        log_path = (*home / ".corvane/logs/sidecar-stderr.log").string();
        tail = read_tail(*home / ".corvane" / "logs" / "sidecar-stderr.log", kTailLines);
    }
    Value out = Value::object({});
    out.set("error", Value::string(error));
    out.set("stderrTail", tail ? Value::string(*tail) : Value::null());
    out.set("logPath", log_path ? Value::string(*log_path) : Value::null());
    // The same four steps as on every platform, with this system's commands;
    // the first always names the default port.
    quenza::json::Array recovery;
    recovery.push_back(Value::string("Check if port 8765 is in use: ss -ltnp 'sport = :8765'"));
    recovery.push_back(Value::string("Kill stale processes: pkill -x tarvik"));
    recovery.push_back(
        Value::string(fmt::format("View full logs: less {}", log_path.value_or("~/.corvane/logs/sidecar-stderr.log"))));
    recovery.push_back(Value::string("Try running manually: tarvik"));
    out.set("recoverySteps", Value::array(std::move(recovery)));
    return out;
}

// Success does not mean that the backend is ready: it is also the answer when one is already
// recorded, when a stop came in between, and when the health wait timed out. The phase and the
// events tell these apart. An error is only returned here, and the caller has to report it.
Task<quenza::Result<void, std::string>> start_sidecar(AppContext& app, PrimaryOptions options) {
    AppState& state = app.app_state();
    Runtime& rt = app.runtime();
    // The recorded port is the mark of a running backend. This early return leaves the phase, the
    // tray and the events alone.
    if (const auto running = state.sidecar_port.get()) {
        log::warn(kTarget, "start_sidecar called but sidecar already running on port {}", *running);
        co_return quenza::Result<void, std::string>{};
    }

    // Taken before the first suspension, so that a stop during any of the later waits shows as a
    // changed counter.
    const std::uint64_t stops_before = state.stop_requests.load();
    const std::uint16_t default_port = options.default_port;
    auto is_free = [default_port] { return process::is_port_available(default_port); };
    auto is_free_task = spawn_blocking(rt, std::move(is_free));
    if (!co_await std::move(is_free_task)) {
        log::info(kTarget, "Default port {} is occupied, checking for stale sidecar", default_port);
        auto cleanup = [default_port] { process::cleanup_stale_sidecars(default_port); };
        auto cleanup_task = spawn_blocking(rt, std::move(cleanup));
        // The cleanup is an attempt only, so an exception from it is swallowed. The result of the
        // wait for the port is dropped as well, because launch selects its port afterwards in
        // either case.
        try {
            co_await std::move(cleanup_task);
        } catch (...) {}
        auto release_task = process::wait_for_port_release(default_port, kReleaseAttempts, kReleaseInterval);
        (void)co_await std::move(release_task);
    }

    auto launch_call = [options] { return launch(options); };
    auto launch_task = spawn_blocking(rt, std::move(launch_call));
    auto started = co_await std::move(launch_task);
    // Nothing has been recorded yet at this point, so a failed launch leaves no state to undo.
    if (!started) co_return quenza::make_err(std::move(started).error());
    // Port, pid and family are taken out first, because the child itself is moved into the state
    // below.
    const std::uint16_t port = started->port;
    const platform::Pid pid = started->child.pid();
    const std::shared_ptr<platform::Family> family = started->child.family();
    // The health wait watches a handle of its own on the backend, taken before
    // the child is recorded: whatever becomes of the recorded child's meanwhile.
    auto own_handle = family->program().duplicate();
    // If the duplicate could not be made, the family's own handle is watched. Both own_handle and
    // the shared family are locals of this coroutine, so the reference stays valid through the
    // wait.
    const platform::ProcessHandle& watched = own_handle ? *own_handle : family->program();
    // These three come before the stop counter is compared. A stop that arrives later finds the
    // child recorded, and an earlier one shows in the counter. With the order reversed, a stop
    // between the two would be missed by both.
    state.sidecar_port.set(port);
    state.sidecar_pid.set(pid);
    state.sidecar_child.set(std::move(started->child));
    if (detail::overtaken_by_stop(state.stop_requests, stops_before)) {
        // A stop that came during the launch found nothing recorded yet: what
        // this start launched is stopped here.
        auto stop = [family] { process::kill_family(*family); };
        auto stop_task = detail::run_stop_step(rt, std::move(stop));
        try {
            co_await std::move(stop_task);
        } catch (...) {}
        co_return stopped_while_starting(state);
    }
    app.update_tray_status("Starting...", false);

    // One "sidecar-progress" in front of each attempt.
    health::BeforeAttempt progress = [&app, max_attempts = options.health.max_attempts](std::uint32_t attempt) {
        Value payload = Value::object({});
        payload.set("attempt", Value::u64(attempt));
        payload.set("maxAttempts", Value::u64(max_attempts));
        payload.set("phase", Value::string("health-check"));
        app.emit("sidecar-progress", payload);
    };
    auto wait_task = health::wait_for_startup(rt, port, options.health, watched, std::move(progress));
    const health::StartupWait outcome = co_await std::move(wait_task);
    // A stop during the wait ends the backend, which ends the wait.
    if (detail::overtaken_by_stop(state.stop_requests, stops_before)) co_return stopped_while_starting(state);
    // Tested after the stop: a backend ended by a quit also counts as ProgramEnded here, and would
    // otherwise be reported as a failed start.
    if (outcome == health::StartupWait::ProgramEnded) {
        // A backend that is gone will never answer: a failure, not a slow start.
        auto ended_task = detail::ended_during_startup(rt, family, kTarget, "Sidecar", port);
        const platform::ExitStatus status = co_await std::move(ended_task);
        auto failed = fail_started(app, pid,
                                   fmt::format("Sidecar process exited during startup ({}) before its health check "
                                               "passed. Check ~/.corvane/logs/sidecar-stderr.log for details.",
                                               status.text()));
        co_return quenza::make_err(co_await std::move(failed));
    }
    if (outcome == health::StartupWait::TimedOut) {
        // Multiplied before it is divided, so intervals under a second are not lost: 60 attempts
        // at 500 ms give 30, where 500 / 1000 alone would be 0. It counts the pauses, not the time
        // the requests take.
        const auto pause_secs = options.health.max_attempts * options.health.interval_ms / 1000;
        log::warn(kTarget,
                  "Sidecar health check timed out after {}/{} attempts (~{}s) \u2014 keeping process alive for "
                  "auto-reconnect",
                  options.health.max_attempts, options.health.max_attempts, pause_secs);
        // The child, pid and port stay recorded, so a slow backend can still be used, and stopped,
        // later.
        set_phase(state, BackendStart::Phase::TimedOut);
        app.update_tray_status("Starting (slow)...", false);
        app.emit("sidecar-timeout", Value::u64(port));
        co_return quenza::Result<void, std::string>{};
    }

    // A passed health check proves only that something answers on the port, so the child itself is
    // looked at too. The look is returned from `with` as a value, and the stop that may follow is
    // awaited outside it.
    const ChildLook look = state.sidecar_child.with([&](std::optional<platform::Child>& child) -> ChildLook {
        if (!child) {
            log::warn(kTarget, "Child handle missing from state");
            return Missing{};
        }
        auto status = child->try_wait();
        if (!status) {
            log::warn(kTarget, "Could not check sidecar process status: {}", status.error());
            return Running{};
        }
        if (const auto& exited = *status) {
            log::error(kTarget,
                       "Sidecar process PID {} exited with status {} but health check passed \u2014 a stale sidecar "
                       "is responding on port {}",
                       pid, exited->text(), port);
            return *exited;
        }
        log::info(kTarget, "Sidecar process PID {} verified alive", pid);
        return Running{};
    });
    // Only a known exit fails the start. Missing and Running both go on to Ready.
    if (std::holds_alternative<platform::ExitStatus>(look)) {
        auto failed = fail_started(
            app, pid,
            "Sidecar process died immediately after spawn \u2014 a stale sidecar may be responding on the port. Check "
            "~/.corvane/logs/sidecar-stderr.log for details.");
        co_return quenza::make_err(co_await std::move(failed));
    }
    // The phase is set before the event goes out, so a page that reads the state on
    // "sidecar-ready" already sees Ready.
    set_phase(state, BackendStart::Phase::Ready);
    app.update_tray_status(fmt::format("Port {}", port), true);
    app.emit("sidecar-ready", Value::u64(port));
    co_return quenza::Result<void, std::string>{};
}

Task<void> primary_sidecar_task(AppContext& app, PrimaryOptions options) {
    // Once per shell: a second start finds the first one's backend and leaves its report.
    app.app_state().sidecar_start.with([](BackendStart& start) {
        if (start.phase == BackendStart::Phase::None) start.phase = BackendStart::Phase::Starting;
    });
    PreflightOptions preflight;
    preflight.app_dir = options.app_dir;
    preflight.backend_port = options.default_port;
    // The closure has its own copy of the options but only a reference to `app`, which must
    // outlive the task.
    auto checks = [&app, preflight] { return run_preflight_checks(app, preflight); };
    auto checks_task = spawn_blocking(app.runtime(), std::move(checks));
    const auto failures = co_await std::move(checks_task);
    // Failed checks are counted for the log and do not hold up the start: their details have
    // already gone out as events.
    if (!failures.empty())
        log::warn(kAppTarget, "Preflight checks had {} failure(s), continuing anyway", failures.size());
    log::info(kAppTarget, "Spawning tarvik backend sidecar...");
    auto start_task = start_sidecar(app, options);
    auto started = co_await std::move(start_task);
    // Success needs nothing more here, because start_sidecar has by then set the phase and sent
    // the events that fit its outcome.
    if (!started) report_failure(app, started.error());
}

}  // namespace corvane::sidecars
