/*
 * Checks before the backend starts that its directories, credentials file, binary and ports are
 * usable, and sends each result out as an event as soon as it is known. Each check function
 * returns a finished PreflightCheck, and run_preflight_checks calls them in a fixed order, emits
 * the results and collects the failed ones for its caller. The checks are not pure reads: they
 * create missing directories and write a short-lived probe file. Warnings reach the event stream
 * but are not part of the returned list.
 */
#include "corvane-sidecars/preflight.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "corvane-core/platform/home_dir.hpp"
#include "corvane-core/platform/processes.hpp"
#include "common.hpp"

namespace corvane::sidecars {
namespace {

namespace fs = std::filesystem;
using quenza::json::Value;

constexpr std::string_view kEvent = "preflight-check";

PreflightCheck make(std::string name, PreflightStatus status, std::string message,
                    std::optional<std::string> details = std::nullopt,
                    std::optional<std::string> recovery = std::nullopt) {
    return {std::move(name), status, std::move(message), std::move(details), std::move(recovery)};
}

std::string path_details(const fs::path& path) { return fmt::format("Path: {}", path.string()); }

// Creates or truncates `path` and writes `text` into it; the error text on failure.
std::optional<std::string> write_file(const fs::path& path, std::string_view text) {
    // O_TRUNC lets a file left by an earlier run be reused, and O_CLOEXEC keeps the descriptor out
    // of programs that another thread may start meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::error_code(errno, std::generic_category()).message();
    std::optional<std::string> failure;
    // A short write counts as a failure too. The error text is taken before ::close, which may
    // change errno.
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        failure = std::error_code(errno, std::generic_category()).message();
    ::close(fd);
    return failure;
}

void emit_preflight_check(AppContext& app, const PreflightCheck& check) { app.emit(kEvent, check.to_json()); }

// The event goes out first because the check is then moved into `failures`. Pending, Done and
// Warning are emitted only.
void record_preflight_check(AppContext& app, PreflightCheck check, std::vector<PreflightCheck>& failures) {
    emit_preflight_check(app, check);
    if (check.status == PreflightStatus::Failed) failures.push_back(std::move(check));
}

}  // namespace

std::string_view status_word(PreflightStatus status) noexcept {
    switch (status) {
        case PreflightStatus::Pending: return "pending";
        case PreflightStatus::Done: return "done";
        case PreflightStatus::Failed: return "failed";
        case PreflightStatus::Warning: return "warning";
    }
    // Reached only for a value that matches none of the cases, such as one made by a cast. Without
    // it the function would run off its end.
    return "pending";
}

// Absent details and recovery leave their keys out altogether instead of setting them to null, so
// a reader must test for the key.
Value PreflightCheck::to_json() const {
    Value out = Value::object({});
    out.set("name", Value::string(name));
    out.set("status", Value::string(status_word(status)));
    out.set("message", Value::string(message));
    if (details) out.set("details", Value::string(*details));
    if (recovery) out.set("recovery", Value::string(*recovery));
    return out;
}

// Tests by doing: it creates the directory with its parents, then writes a file in it. A directory
// that already exists is no error for create_directories, so the probe write decides in that case.
PreflightCheck check_directory_writable(const fs::path& dir, std::string name) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        return make(
            std::move(name), PreflightStatus::Failed, fmt::format("Cannot create directory: {}", ec.message()),
            path_details(dir),
            fmt::format("Check permissions: ls -la {} && mkdir -p {}", dir.parent_path().string(), dir.string()));
    }
    const fs::path probe = dir / ".preflight-test";
    if (auto failure = write_file(probe, "test")) {
        return make(std::move(name), PreflightStatus::Failed, fmt::format("Not writable: {}", *failure),
                    path_details(dir), fmt::format("Fix permissions: chmod 755 {}", dir.string()));
    }
    // The error code is passed so that a failed removal does not throw. It is not read afterwards:
    // the write has already answered the question.
    fs::remove(probe, ec);
    return make(std::move(name), PreflightStatus::Done, "Writable", path_details(dir));
}

// Judges the file by its mode bits and never opens it. A file that does not exist passes, provided
// its parent directory exists or can be created, since the file is made on first use.
PreflightCheck check_credentials_file(const fs::path& path) {
    const std::string name = "Credentials file";
    std::error_code ec;
    if (detail::exists_entry(path)) {
        const auto status = fs::status(path, ec);
        if (ec) {
            return make(name, PreflightStatus::Failed, fmt::format("Cannot access: {}", ec.message()),
                        path_details(path), fmt::format("Check file: ls -la {}", path.string()));
        }
        // Read-only here means: the owner may not write it.
        if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) {
            // Mode 0444 lacks the owner-write bit and ends here, while 0600 and 0644 pass. The
            // group and other bits play no part.
            return make(name, PreflightStatus::Failed, "File is read-only", path_details(path),
                        fmt::format("Fix permissions: chmod 644 {}", path.string()));
        }
        return make(name, PreflightStatus::Done, "Accessible", path_details(path));
    }
    // A bare file name has no parent, so there is nothing to create and the check goes straight to
    // Done.
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            return make(name, PreflightStatus::Failed, fmt::format("Parent directory not writable: {}", ec.message()),
                        path_details(path), fmt::format("Create parent: mkdir -p {}", path.parent_path().string()));
        }
    }
    return make(name, PreflightStatus::Done, "Will be created on first use", path_details(path));
}

// A given app_dir replaces the directory of the running executable, and then the platform is not
// asked at all. The first candidate that exists wins, and its message tells which layout was
// found.
PreflightCheck check_sidecar_binary(const std::optional<fs::path>& app_dir) {
    const std::string name = "Sidecar binary";
    fs::path exe_dir;
    if (app_dir) {
        exe_dir = *app_dir;
    } else {
        auto exe = platform::current_executable();
        if (!exe) {
            return make(name, PreflightStatus::Failed, fmt::format("Cannot get executable path: {}", exe.error()),
                        std::nullopt, "Reinstall Corvane Studio");
        }
        if (!exe->has_parent_path()) {
            return make(name, PreflightStatus::Failed, "Cannot determine app directory", std::nullopt,
                        "Reinstall Corvane Studio");
        }
        exe_dir = exe->parent_path();
    }
    // Resources is a sibling of the executable's directory: /x/Contents/MacOS gives
    // /x/Contents/Resources. A one-part relative path such as `bin` has no parent, so it gives
    // bin/Resources.
    const fs::path resource_base =
        exe_dir.has_parent_path() ? exe_dir.parent_path() / "Resources" : exe_dir / "Resources";
    const std::string binary = platform::executable_name("tarvik");
    const fs::path onedir_local = exe_dir / "tarvik-onedir" / binary;
    const fs::path onedir_resource = resource_base / "tarvik-onedir" / binary;
    const fs::path onedir_nested = resource_base / "resources" / "tarvik-onedir" / binary;
    const fs::path onefile = exe_dir / binary;
    // The order is the preference, with the single-file binary last. The entries point at the
    // paths above, which must stay alive for the loop.
    const std::pair<const fs::path*, std::string_view> candidates[] = {
        {&onedir_local, "Found (onedir payload)"},
        {&onedir_resource, "Found (onedir resource payload)"},
        {&onedir_nested, "Found (onedir nested resource payload)"},
        {&onefile, "Found"},
    };
    for (const auto& [path, message] : candidates) {
        if (detail::exists_entry(*path))
            return make(name, PreflightStatus::Done, std::string(message), path_details(*path));
    }
    return make(name, PreflightStatus::Failed, fmt::format("{} binary not found in app bundle", binary),
                fmt::format("Expected onefile at {}, local onedir at {}, or resource onedir at {}", onefile.string(),
                            onedir_local.string(), onedir_resource.string()),
                "Reinstall Corvane Studio");
}

// A port in use is a Warning, never Failed, so it cannot show up among the failures. The result
// holds for the moment of the test only: another process may take the port before the backend
// does.
PreflightCheck check_port_free(std::uint16_t port, std::string name) {
    if (platform::can_bind_loopback(port)) {
        return make(std::move(name), PreflightStatus::Done, "Available", fmt::format("Port {} is free", port));
    }
    return make(std::move(name), PreflightStatus::Warning, fmt::format("Port {} is already in use", port),
                "Will attempt cleanup or use alternative port",
                fmt::format("Find process: lsof -i :{} | Kill it: pkill -f tarvik", port));
}

std::vector<PreflightCheck> run_preflight_checks(AppContext& app, const PreflightOptions& options) {
    const fs::path data_dir = platform::corvane_dir();
    const fs::path logs_dir = data_dir / "logs";
    std::vector<PreflightCheck> failures;
    // A failed check does not stop the ones after it. The data directory comes first because the
    // logs directory and the credentials file lie inside it, so its result helps to explain
    // theirs.
    record_preflight_check(app, check_directory_writable(data_dir, "Data directory (~/.corvane)"), failures);
    record_preflight_check(app, check_directory_writable(logs_dir, "Logs directory (~/.corvane/logs)"), failures);
    record_preflight_check(app, check_credentials_file(data_dir / "credentials.json"), failures);
    record_preflight_check(app, check_sidecar_binary(options.app_dir), failures);
    record_preflight_check(
        app, check_port_free(options.backend_port, fmt::format("tarvik sidecar port ({})", options.backend_port)),
        failures);
    // Emitted without being recorded: whatever this check says about the optional port, the
    // returned list does not change.
    emit_preflight_check(app, check_port_free(options.data_generator_port,
                                              fmt::format("Quenza port ({}) [optional]", options.data_generator_port)));
    return failures;
}

}  // namespace corvane::sidecars
