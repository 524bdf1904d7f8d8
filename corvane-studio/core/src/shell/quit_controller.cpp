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

// The outcome is read once the shutdown this request starts has finished, so
// it is written after the flag is won.
bool QuitController::on_exit_request(int code) {
    if (!on_quit_request()) return false;
    exit_code_.store(code);
    return true;
}

bool QuitController::on_restart_request() {
    if (!on_quit_request()) return false;
    restart_.store(true);
    return true;
}

}  // namespace corvane::shell
