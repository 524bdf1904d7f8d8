/*
 * Carries events and tray status from the calling thread to the widgets on the UI thread. The
 * script or status line is built on the caller's thread and moved into a closure, which looks at
 * main_view_ or tray_ only when it runs; if that is null by then, the message is dropped.
 */
#include "gtk_app_context.hpp"

#include <fmt/format.h>

#include "bridge_script.hpp"
#include "corvane-core/app/app_config.hpp"
#include "corvane-core/shell/menu_model.hpp"
#include "tray.hpp"
#include "quenza-model/json/writer.hpp"
#include "ui_thread.hpp"

namespace corvane::app {

void GtkAppContext::set_main_view(WebKitWebView* view) {
    // Without this the old view's end would still null main_view_, which by then points to the new
    // view.
    if (main_view_ != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(main_view_), reinterpret_cast<gpointer*>(&main_view_));
    main_view_ = view;
    if (main_view_ != nullptr)
        g_object_add_weak_pointer(G_OBJECT(main_view_), reinterpret_cast<gpointer*>(&main_view_));
}

void GtkAppContext::emit(std::string_view event, const quenza::json::Value& payload) {
    // One window today: every window is window "main".
    emit_to(config::kMainWindowLabel, event, payload);
}

void GtkAppContext::emit_to(std::string_view window_label, std::string_view event, const quenza::json::Value& payload) {
    if (window_label != config::kMainWindowLabel) return;
    // Event "ready" with payload true becomes a call with ("ready",true); a document without the
    // function skips it.
    std::string script = "window.__corvane_emit && window.__corvane_emit(";
    quenza::json::append_string(script, event);
    script += ",";
    quenza::json::write_compact(script, payload);
    script += ");";
    // Through the bridge's own world of the top document: frames get no events.
    post_to_ui([this, script = std::move(script)] {
        if (main_view_ == nullptr) return;
        webkit_web_view_evaluate_javascript(main_view_, script.c_str(), static_cast<gssize>(script.size()),
                                            kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
    });
}

void GtkAppContext::update_tray_status(std::string_view status, bool healthy) {
    post_to_ui([this, line = shell::tray_status_line(status, healthy)] {
        if (tray_ != nullptr) tray_->set_status_line(line);
    });
}

}  // namespace corvane::app
