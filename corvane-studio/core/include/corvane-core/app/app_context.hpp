#pragma once
// What the shell's commands reach of the running application: the runtime,
// the shared state, events to the page and the tray's status line. The GTK
// front implements it; tests use a fake.

#include <string_view>

#include "corvane-core/app/app_state.hpp"
#include "corvane-core/app/desktop.hpp"
#include "corvane-core/app/managed_sidecar_state.hpp"
#include "corvane-core/runtime/runtime.hpp"
#include "quenza-model/json/value.hpp"

namespace corvane {

class AppContext {
public:
    virtual ~AppContext() = default;

    virtual Runtime& runtime() = 0;
    virtual AppState& app_state() = 0;
    virtual ManagedSidecars& managed_sidecars() = 0;

    //! Sends a named event with a JSON payload to every window. Any thread;
    //! sending errors are ignored.
    virtual void emit(std::string_view event, const quenza::json::Value& payload) = 0;
    //! Sends it to the window with this label only (nothing when there is none).
    virtual void emit_to(std::string_view window_label, std::string_view event, const quenza::json::Value& payload) = 0;

    //! Sets the tray's status line to "Backend: {status} (healthy)" or
    //! "... (error)". Any thread; the menu work happens on the UI thread.
    virtual void update_tray_status(std::string_view status, bool healthy) = 0;

    //! The services that need the display; null where there is none (tests
    //! without a display), and the commands that need them answer so.
    virtual Desktop* desktop() { return nullptr; }
};

}  // namespace corvane

namespace corvane::ipc {
using corvane::AppContext;
}  // namespace corvane::ipc
