#pragma once
// The checks made before the primary backend starts: the data and logs
// folders, the credentials file, the backend's executable and the two
// well-known ports. Each finding goes to the page as a "preflight-check"
// event; none of them stops the start.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvane-core/app/app_context.hpp"
#include "quenza-model/json/value.hpp"

namespace corvane::sidecars {

enum class PreflightStatus : std::uint8_t { Pending, Done, Failed, Warning };

//! "pending", "done", "failed", "warning".
std::string_view status_word(PreflightStatus status) noexcept;

struct PreflightCheck {
    std::string name;
    PreflightStatus status = PreflightStatus::Pending;
    std::string message;
    std::optional<std::string> details;
    std::optional<std::string> recovery;

    //! {"name","status","message"[,"details"][,"recovery"]}: absent values leave their key out.
    quenza::json::Value to_json() const;
};

struct PreflightOptions {
    //! Where the backend's executable is looked for; the running executable's folder when none.
    std::optional<std::filesystem::path> app_dir;
    std::uint16_t backend_port = 8765;
    std::uint16_t data_generator_port = 8766;
};

PreflightCheck check_directory_writable(const std::filesystem::path& dir, std::string name);
PreflightCheck check_credentials_file(const std::filesystem::path& path);
PreflightCheck check_sidecar_binary(const std::optional<std::filesystem::path>& app_dir = std::nullopt);
PreflightCheck check_port_free(std::uint16_t port, std::string name);

//! Runs the six checks in order, sends each as "preflight-check" and returns
//! the failed ones (the optional data-generator port never counts).
std::vector<PreflightCheck> run_preflight_checks(AppContext& app, const PreflightOptions& options = {});

}  // namespace corvane::sidecars
