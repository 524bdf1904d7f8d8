#pragma once
// The running application as the shell's commands see it. Constructed and
// given its window on the UI thread; its methods may be called from any thread.

#include <webkit2/webkit2.h>

#include <atomic>
#include <mutex>
#include <string>

#include "corvane-ipc/app_context.hpp"

namespace corvane::app {

class GtkAppContext final : public ipc::AppContext {
public:
    explicit GtkAppContext(Runtime& runtime) : runtime_(runtime) {}

    Runtime& runtime() override { return runtime_; }
    AppState& app_state() override { return app_state_; }
    void emit(std::string_view event, const quenza::json::Value& payload) override;
    void emit_to(std::string_view window_label, std::string_view event, const quenza::json::Value& payload) override;
    void update_tray_status(std::string_view status, bool healthy) override;

    //! UI thread: the web view of window "main" (null once it is gone).
    void set_main_view(WebKitWebView* view);

private:
    Runtime& runtime_;
    AppState app_state_;
    WebKitWebView* main_view_ = nullptr;  // UI thread only
    std::mutex tray_mutex_;
    std::string tray_status_ = "Backend: Starting...";
};

}  // namespace corvane::app
