/*
 * Defines the process-wide quitting and minimize-to-tray flags, both false at start, and a release
 * string formatted on first use.
 */
#include "corvane-core/app/app_state.hpp"

#include <fmt/format.h>

#include "corvane-core/app/app_config.hpp"

namespace corvane {

std::atomic<bool> APP_QUITTING{false};
std::atomic<bool> MINIMIZE_TO_TRAY{false};

const std::string& release_name() {
    static const std::string name = fmt::format("{}@{}", config::kPackageName, config::kVersion);
    return name;
}

}  // namespace corvane
