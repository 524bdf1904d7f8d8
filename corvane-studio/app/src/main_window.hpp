#pragma once
// The one window, labelled "main": a GTK window holding the web view. UI thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace corvane::app {

struct MainWindow {
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;  //!< vertical: the menu bar goes first, the web view fills the rest
    WebKitWebView* view = nullptr;
    //! Hidden; shown instead of the web view when the app's page cannot be
    //! shown (app_page_keeper.hpp): it says so, and that Ctrl+R tries again.
    GtkWidget* page_not_shown = nullptr;
};

//! Builds the window with its web view on `context` and `content`, and starts loading `url`.
MainWindow create_main_window(WebKitWebContext* context, WebKitUserContentManager* content, const std::string& url);

}  // namespace corvane::app
