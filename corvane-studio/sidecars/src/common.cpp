#include "common.hpp"

#include <system_error>

namespace corvane::sidecars::detail {

quenza::Result<std::filesystem::path, std::string> app_directory(
    const std::optional<std::filesystem::path>& override) {
    if (override) return *override;
    auto exe = platform::current_executable();
    if (!exe) return quenza::make_err(std::move(exe).error());
    if (!exe->has_parent_path()) return quenza::make_err(std::string("Cannot find app directory"));
    return exe->parent_path();
}

bool exists_entry(const std::filesystem::path& path) {
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    return !ec;
}

ManagedSidecarStatus health_response_status(const std::optional<std::uint16_t>& recorded, bool managed,
                                            std::uint16_t port,
                                            quenza::Result<health::HealthResponse, std::string> probe) {
    ManagedSidecarStatus status;
    status.managed = recorded ? managed : false;
    if (probe) {
        status.running = true;
        status.port = port;
        status.version = probe->version;
        status.health = probe->status;
    } else if (recorded) {
        status.port = port;
        status.error = std::move(probe).error();
    }
    return status;
}

}  // namespace corvane::sidecars::detail
