#pragma once
// Small helpers of the sidecar commands.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane-core/app/managed_sidecar_state.hpp"
#include "corvane-core/app/app_context.hpp"
#include "corvane-core/health/health_check.hpp"
#include "corvane-core/health/health_response.hpp"
#include "corvane-core/health/startup_wait.hpp"
#include "corvane-core/platform/processes.hpp"
#include "corvane-core/platform/sidecar_family.hpp"
#include "corvane-sidecars/managed.hpp"
#include "quenza-model/result.hpp"

namespace corvane::sidecars::detail {

//! `override` when given, else the folder of the running executable: the
//! operating system's error text, or "Cannot find app directory".
quenza::Result<std::filesystem::path, std::string> app_directory(const std::optional<std::filesystem::path>& override);

//! True when the path's metadata can be read (any kind of entry; links followed).
bool exists_entry(const std::filesystem::path& path);

//! A started child with the port it was given.
struct Started {
    platform::Child child;
    std::uint16_t port;
};

//! The status answer of a sidecar that reports a HealthResponse (the data
//! generator, Velmora): `probe` is the answer on the recorded port, or on
//! the default port when none is recorded; `managed` the state's flag.
ManagedSidecarStatus health_response_status(const std::optional<std::uint16_t>& recorded, bool managed,
                                            std::uint16_t port,
                                            quenza::Result<health::HealthResponse, std::string> probe);

//! True when the sidecar answers on the port.
using HealthyProbe = std::function<Task<bool>(Runtime& rt, std::uint16_t port)>;

//! The HealthyProbe of a sidecar whose health check is `Check`: whether it succeeds.
template <auto Check>
Task<bool> check_succeeds(Runtime& rt, std::uint16_t port) {
    auto probe_task = Check(rt, port);
    co_return static_cast<bool>(co_await std::move(probe_task));
}
//! "{name} was stopped while it started": the answer of a start that a stop
//! of the sidecar (or the shell's quit) overtook.
std::string stopped_while_starting_text(std::string_view name);
//! The same text, logged at info on `target` first: the stop is the shell's
//! own doing, no failure.
std::string stopped_while_starting(std::string_view target, std::string_view name);

//! True when a stop of a sidecar whose stop count is `stops` was asked for
//! since the count read `before`, or the shell is quitting: a start begun
//! then was overtaken by a stop the shell itself made.
bool overtaken_by_stop(const std::atomic<std::uint64_t>& stops, std::uint64_t before);

//! Finds the program, picks the port and starts the child (blocking).
using Launch = std::function<quenza::Result<Started, std::string>()>;

//! What a start command does first: the answer for the recorded sidecar when
//! it already answers, or the port and the family of the child just launched.
struct StartBegin {
    std::optional<CommandResult> answer;
    std::uint16_t port = 0;
    std::shared_ptr<platform::Family> family;
    //! The state's stop count before the launch (see overtaken_by_stop).
    std::uint64_t stops_before = 0;
};

//! When the state's recorded port answers: the status for it (running, health
//! "ok", the state's managed flag). Otherwise runs `launch` on the blocking pool
//! and records the child as running; a launch error is the answer. A stop of
//! this sidecar (or the shell's quit) while the launch ran stops the child at
//! once, and the answer is stopped_while_starting_text.
Task<StartBegin> begin_start(AppContext& app, ManagedSidecarState& state, std::string_view name, HealthyProbe healthy,
                             Launch launch);

//! Waits for the started sidecar's health. When it never comes, stops the
//! managed process and fails with "{name} failed to start within timeout";
//! when the program ends first, stops what is left of its family and fails
//! at once (startup_failure_text). A stop that overtook the start has
//! stopped it already: the start fails with stopped_while_starting_text.
Task<quenza::Result<void, std::string>> wait_started(AppContext& app, ManagedSidecarState& state, std::string_view name,
                                                     health::HealthCheckConfig config, StartBegin begun);

//! For a sidecar whose program ended before its health check passed: how it
//! ended, as its guard reports it ("exit status unknown" when no report comes
//! within platform::kStatusReportBound), logged at error on `target` as
//! "{name} process PID {pid} exited with status {status} during its health
//! check on port {port}".
Task<platform::ExitStatus> ended_during_startup(Runtime& rt, std::shared_ptr<platform::Family> family,
                                                std::string_view target, std::string_view name, std::uint16_t port);

//! The error of a managed sidecar's start whose health wait ended with
//! `outcome` (not Healthy), or that a stop overtook (`stopped`):
//! stopped_while_starting_text, logged at info (target
//! corvane_studio_lib::sidecar_manager), when a stop overtook it; else
//! "{name} exited during startup ({status})" when the program ended first
//! (logged at error by ended_during_startup, same target), else "{name}
//! failed to start within timeout".
Task<std::string> startup_failure_text(Runtime& rt, health::StartupWait outcome, bool stopped,
                                       std::shared_ptr<platform::Family> family, std::string_view name,
                                       std::uint16_t port);

}  // namespace corvane::sidecars::detail
