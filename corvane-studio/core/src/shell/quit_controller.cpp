#include "corvane-core/shell/quit_controller.hpp"

#include "corvane-core/app/app_state.hpp"
#include "corvane-core/log/log.hpp"

namespace corvane::shell {

CloseAction QuitController::on_close_request() {
    if (APP_QUITTING.load()) {
        log::info(log::target::kApp, "App already quitting, allowing window close");
        return CloseAction::AllowClose;
    }
    if (MINIMIZE_TO_TRAY.load()) {
        log::info(log::target::kApp, "Window hidden to tray");
        return CloseAction::Hide;
    }
    APP_QUITTING.store(true);
    // A quit that raced this close may have started the shutdown already.
    return shutdown_started_.exchange(true) ? CloseAction::AllowClose : CloseAction::StartShutdown;
}

bool QuitController::on_quit_request() {
    APP_QUITTING.store(true);
    return !shutdown_started_.exchange(true);
}

}  // namespace corvane::shell
