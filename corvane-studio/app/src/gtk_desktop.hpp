#pragma once
// The desktop services of the page on GTK: dialogs modal to window "main",
// the clipboard, notifications over the session bus, system-wide shortcuts,
// opening links, the window's and web view's state, and the application's
// exit and restart. Callable from any thread: the work runs on the UI thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <set>
#include <string>

#include "corvane-core/app/app_context.hpp"
#include "corvane-core/app/desktop.hpp"

namespace corvane::app {

class GtkDesktop final : public Desktop {
public:
    struct Hooks {
        std::function<void(int code)> exit;  //!< UI thread: the orderly stop, then exit with code
        std::function<void()> restart;       //!< UI thread: the orderly stop, then the same program again
    };

    GtkDesktop(AppContext& app, Hooks hooks) : app_(app), hooks_(std::move(hooks)) {}

    //! UI thread: the window and view the services work on (null once gone).
    void set_window(GtkWidget* window, WebKitWebView* view);

    void show_dialog(DialogRequest request, DesktopReply reply) override;
    void read_clipboard(DesktopReply reply) override;
    void write_clipboard(std::string text, DesktopReply reply) override;
    void notify(std::string title, std::string body, DesktopReply reply) override;
    void register_shortcut(shell::Accelerator accelerator, DesktopReply reply) override;
    void unregister_shortcut(shell::Accelerator accelerator, DesktopReply reply) override;
    void open_uri(std::string uri, DesktopReply reply) override;
    void query_window(WindowQuery query, quenza::json::Value point, DesktopReply reply) override;
    void exit_app(int code) override;
    void restart_app() override;

private:
    AppContext& app_;
    Hooks hooks_;
    GtkWidget* window_ = nullptr;           // UI thread only
    WebKitWebView* view_ = nullptr;         // UI thread only
    std::set<std::string> page_shortcuts_;  // UI thread only: the grabs the page made (canonical names)
};

//! Opens the web inspector of `view`, or closes it when it is open.
void toggle_devtools(WebKitWebView* view);

}  // namespace corvane::app
