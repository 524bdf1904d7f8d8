#pragma once
// What a close request of the window does, and which quit request starts the
// shutdown. One shutdown per process: however many close requests, tray or
// menu quits and termination signals arrive, only the first starts it.
// Any thread.

#include <atomic>

namespace corvane::shell {

enum class CloseAction : std::uint8_t {
    AllowClose,     //!< a shutdown is under way: let the window close
    Hide,           //!< minimize-to-tray is on: hide the window, keep running
    StartShutdown,  //!< keep the window; stop the sidecars, then exit
};

class QuitController {
public:
    //! The window asks to close (logs what it decides).
    CloseAction on_close_request();
    //! Tray quit, the menu's quit item, a termination signal: sets the quitting
    //! flag; true when this request is the one that starts the shutdown.
    bool on_quit_request();
    //! The page's exit: as a quit, and `code` becomes the exit code only when
    //! this request starts the shutdown; one under way keeps its own outcome.
    bool on_exit_request(int code);
    //! The page's restart: as a quit, and the program starts again only when
    //! this request starts the shutdown.
    bool on_restart_request();

    //! What the process ends with once the shutdown is done.
    int exit_code() const { return exit_code_.load(); }
    bool restart_requested() const { return restart_.load(); }
    bool shutdown_started() const { return shutdown_started_.load(); }

private:
    std::atomic<bool> shutdown_started_{false};
    std::atomic<int> exit_code_{0};
    std::atomic<bool> restart_{false};
};

}  // namespace corvane::shell
