#pragma once
// The page's commands for the on-demand sidecars: the data generator
// (quenza-api), the data-migration service Velmora and OpenCode. Each start
// holds its sidecar's start lock, so two starts at once spawn one process:
// the second waits and then finds the first one healthy.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "corvane-core/app/app_context.hpp"
#include "corvane-core/health/health_check.hpp"
#include "corvane-core/health/health_response.hpp"
#include "corvane-core/runtime/runtime.hpp"
#include "corvane-sidecars/managed.hpp"

namespace corvane::sidecars {

struct QuenzaOptions {
    //! Folder holding quenza-api; the running executable's folder when none.
    std::optional<std::filesystem::path> app_dir;
    std::uint16_t default_port = 8766;
    health::HealthCheckConfig health = health::kDataGenerator;
};

struct VelmoraOptions {
    //! Folder holding src-velmora; the running executable's folder when none.
    //! Never the current folder: a shell started inside a cloned repository
    //! must not run that repository's code.
    std::optional<std::filesystem::path> app_dir;
    std::uint16_t default_port = 8767;
    std::uint32_t attempts = 30;
    std::chrono::milliseconds interval{500};
};

struct OpenCodeOptions {
    std::uint16_t default_port = 4096;
    health::HealthCheckConfig health = health::kOpenCode;
    //! A presence check ("opencode --version") that takes longer has failed.
    std::chrono::milliseconds presence_check_bound{30000};
};

//! GET /health on the port, read as {"status","version"}.
Task<quenza::Result<health::HealthResponse, std::string>> check_quenza_health(Runtime& rt, std::uint16_t port);
//! Velmora's probe: the same exchange and reading as the data generator's.
Task<quenza::Result<health::HealthResponse, std::string>> check_velmora_health(Runtime& rt, std::uint16_t port);
//! Any 2xx answer on /session.
Task<quenza::Result<void, std::string>> check_opencode_health(Runtime& rt, std::uint16_t port);

// The stop commands answer null once nothing of the sidecar's family runs,
// else the stop's error ("{name} could not be stopped: … still running").

Task<CommandResult> cmd_start_quenza(AppContext& app, QuenzaOptions options = {});
Task<CommandResult> cmd_stop_quenza(AppContext& app);
Task<CommandResult> cmd_get_quenza_status(AppContext& app, QuenzaOptions options = {});
CommandResult cmd_get_quenza_api_url(AppContext& app);

Task<CommandResult> cmd_start_velmora(AppContext& app, VelmoraOptions options = {});
Task<CommandResult> cmd_stop_velmora(AppContext& app, VelmoraOptions options = {});
Task<CommandResult> cmd_get_velmora_status(AppContext& app, VelmoraOptions options = {});
CommandResult cmd_get_velmora_api_url(AppContext& app);

Task<CommandResult> cmd_start_opencode(AppContext& app, OpenCodeOptions options = {});
Task<CommandResult> cmd_stop_opencode(AppContext& app);
Task<CommandResult> cmd_get_opencode_status(AppContext& app, OpenCodeOptions options = {});

}  // namespace corvane::sidecars
