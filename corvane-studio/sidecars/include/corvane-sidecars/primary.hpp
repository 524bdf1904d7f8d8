#pragma once
// The primary backend (tarvik): started once at start-up by its own task,
// watched until healthy, and reported to the page and the tray as ready,
// slow or failed. Log targets corvane_studio_lib and corvane_studio_lib::sidecar.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvane-core/app/app_context.hpp"
#include "corvane-core/health/health_check.hpp"
#include "corvane-core/runtime/runtime.hpp"
#include "quenza-model/json/value.hpp"
#include "quenza-model/result.hpp"

namespace corvane::sidecars {

struct PrimaryOptions {
    //! The desktop framework's resource folder, when the caller knows one.
    std::optional<std::filesystem::path> resource_dir;
    //! Where the executable is looked for; the running executable's folder when none.
    std::optional<std::filesystem::path> app_dir;
    std::uint16_t default_port = 8765;
    health::HealthCheckConfig health = health::kPrimaryBackend;
};

//! The backend's executable: onedir beside us, onedir in the resources (plain
//! or nested), else the plain one beside us. An error text only when our own
//! folder cannot be told.
quenza::Result<std::filesystem::path, std::string> locate_sidecar_binary(const PrimaryOptions& options);

//! Starts the backend and waits for its health. Success covers ready, slow and
//! the already-running case; the error text is the failure's.
Task<quenza::Result<void, std::string>> start_sidecar(AppContext& app, PrimaryOptions options = {});

//! The start-up task: preflight checks, then start_sidecar, then the failure
//! report ("sidecar-failed") when it failed.
Task<void> primary_sidecar_task(AppContext& app, PrimaryOptions options = {});

//! ~/.corvane/logs/sidecar-stderr.log; none without a home folder.
std::optional<std::filesystem::path> sidecar_stderr_log_path();

//! How much of its end read_tail reads: the capture file is never rotated.
inline constexpr std::size_t kTailWindowBytes = 64 * 1024;

//! The last `max_lines` lines of a text file joined by "\n", read from the
//! last kTailWindowBytes of the file (a line cut by that window is left out);
//! none when the file is missing, unreadable, that end is not UTF-8 or holds
//! no line.
std::optional<std::string> read_tail(const std::filesystem::path& path, std::size_t max_lines = 30);

//! The "sidecar-failed" payload for the error text `error`.
quenza::json::Value failure_report(std::string_view error);

}  // namespace corvane::sidecars
