#include "tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "app_icon.hpp"
#include "corvane-core/shell/menu_model.hpp"

namespace corvane::app {
namespace {

struct Choice {
    Tray* tray;
    std::function<void(std::string_view)>* on_item;
    std::string id;
};

}  // namespace

Tray::Tray(std::function<void(std::string_view id)> on_item, const std::optional<std::filesystem::path>& icon_theme)
    : on_item_(std::move(on_item)) {
    // The icon is looked up by name in the theme folder that the indicator
    // hands to the tray host; without one the host shows no icon of ours.
    if (icon_theme) {
        // Without a tray host the indicator falls back to a status icon and
        // looks for its theme folder in GTK's icon search path; its loop runs
        // past the end of that list unless it finds the folder there.
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_theme->c_str());
        const std::string icon(kIconName);
        indicator_ = app_indicator_new_with_path("corvane-studio", icon.c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_theme->c_str());
    } else {
        indicator_ = app_indicator_new("corvane-studio", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    }
    app_indicator_set_title(indicator_, "Corvane Studio");
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    rebuild(std::string(shell::kTrayInitialStatus));
}

void Tray::set_status_line(const std::string& line) { rebuild(line); }

void Tray::rebuild(const std::string& line) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* show_item = nullptr;
    for (const auto& item : shell::tray_menu(line)) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(widget, item.enabled);
        if (!item.id.empty()) {
            auto* choice = new Choice{this, &on_item_, item.id};
            g_signal_connect_data(
                widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    auto* c = static_cast<Choice*>(data);
                    if (*c->on_item) (*c->on_item)(c->id);
                }),
                choice, [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); }, GConnectFlags{});
        }
        if (item.id == shell::kTrayShowId) show_item = widget;
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    // The target of the middle click is an item of the menu being replaced:
    // it goes first. Given a new menu, the indicator looks for its target in
    // it by climbing the target's parents, and the old item, whose menu is gone
    // by then, has none: the climb would call GTK with a null widget.
    app_indicator_set_secondary_activate_target(indicator_, nullptr);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // An indicator reports no left click: its secondary activation (a middle
    // click on most hosts) shows the window instead.
    app_indicator_set_secondary_activate_target(indicator_, show_item);
}

bool Tray::host_available() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

}  // namespace corvane::app
