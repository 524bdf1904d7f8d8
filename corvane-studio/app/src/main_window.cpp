#include "main_window.hpp"

#include "corvane-core/app/app_config.hpp"

namespace corvane::app {
namespace {

// Every key goes to the page first. GTK's own order runs the window's
// accelerators before the focused widget, so the menu's Ctrl+Z, Ctrl+A, …
// would never reach an editor in the page. The web view hands a key that the
// page did not take back to the window; only then do the accelerators and
// mnemonics run, then the window's own key bindings. The window's class
// handler is never reached: it would give such a key to the page once more.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
    GtkWindow* window = GTK_WINDOW(widget);
    if (gtk_window_propagate_key_event(window, event)) return TRUE;
    if (gtk_window_activate_key(window, event)) return TRUE;
    gtk_bindings_activate_event(G_OBJECT(widget), event);
    return TRUE;
}

}  // namespace

MainWindow create_main_window(WebKitWebContext* context, WebKitUserContentManager* content, const std::string& url) {
    MainWindow w;
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const std::string title(config::kMainWindowTitle);
    gtk_window_set_title(GTK_WINDOW(w.window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w.window), config::kMainWindowWidth, config::kMainWindowHeight);
    GdkGeometry hints{};
    hints.min_width = config::kMainWindowMinWidth;
    hints.min_height = config::kMainWindowMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);

    w.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // Files dropped onto the window are not taken by the page.
    gtk_drag_dest_unset(GTK_WIDGET(w.view));
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);

    w.page_not_shown = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(w.page_not_shown),
                         "<span size='x-large' weight='bold'>The app's page could not be shown</span>\n\n"
                         "Press Ctrl+R to try again.");
    gtk_label_set_justify(GTK_LABEL(w.page_not_shown), GTK_JUSTIFY_CENTER);
    gtk_widget_set_no_show_all(w.page_not_shown, TRUE);

    w.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(w.box), GTK_WIDGET(w.view), TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(w.box), w.page_not_shown, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w.window), w.box);
    g_signal_connect(w.window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    webkit_web_view_load_uri(w.view, url.c_str());
    gtk_widget_show_all(w.window);
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    return w;
}

}  // namespace corvane::app
