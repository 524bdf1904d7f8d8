#pragma once
// The running application as the shell's commands see it. Constructed and
// given its window on the UI thread; its methods may be called from any thread.

#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include "corvane-core/app/app_context.hpp"

namespace corvane::app {

class GtkAppContext final : public ipc::AppContext {
public:
    explicit GtkAppContext(Runtime& runtime) : runtime_(runtime) {}

    Runtime& runtime() override { return runtime_; }
    AppState& app_state() override { return app_state_; }
    ManagedSidecars& managed_sidecars() override { return managed_; }
    void emit(std::string_view event, const quenza::json::Value& payload) override;
    void emit_to(std::string_view window_label, std::string_view event, const quenza::json::Value& payload) override;
    void update_tray_status(std::string_view status, bool healthy) override;
    Desktop* desktop() override { return desktop_.load(); }
    void set_desktop(Desktop* desktop) { desktop_.store(desktop); }

    //! UI thread: the web view of window "main" (null once it is gone).
    void set_main_view(WebKitWebView* view);
    //! UI thread: the tray whose status line update_tray_status sets.
    void set_tray(class Tray* tray) { tray_ = tray; }

private:
    Runtime& runtime_;
    AppState app_state_;
    ManagedSidecars managed_;
    WebKitWebView* main_view_ = nullptr;  // UI thread only
    class Tray* tray_ = nullptr;          // UI thread only
    std::atomic<Desktop*> desktop_{nullptr};
};

}  // namespace corvane::app
