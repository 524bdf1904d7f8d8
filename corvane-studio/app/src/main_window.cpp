#include "main_window.hpp"

#include "corvane-core/app/app_config.hpp"

namespace corvane::app {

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

    w.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(w.box), GTK_WIDGET(w.view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w.window), w.box);
    webkit_web_view_load_uri(w.view, url.c_str());
    gtk_widget_show_all(w.window);
    return w;
}

}  // namespace corvane::app
