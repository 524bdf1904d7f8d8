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

private:
    std::atomic<bool> shutdown_started_{false};
};

}  // namespace corvane::shell
