/*
 * Turns shell::app_menu() into GTK widgets: one top-level item per submenu, each with its own
 * drop-down menu, all sharing the caller's accelerator group. An item activated by click or key
 * runs on_activate with the Activation made for it, which picks one of the two callbacks in
 * MenuHandlers. The handlers are held by address, so they must outlive the menu bar.
 */
#include "app_menu.hpp"

#include <memory>
#include <string>

namespace corvane::app {
namespace {

using shell::StandardAction;

// The platform's text and accelerator of a predefined item.
struct StandardLook {
    const char* label;
    const char* accelerator;
};

// An underscore marks the mnemonic letter, and an empty accelerator leaves the item without a key.
StandardLook look_of(StandardAction action) {
    switch (action) {
        case StandardAction::Quit: return {"_Quit", "<Primary>q"};
        case StandardAction::Undo: return {"_Undo", "<Primary>z"};
        case StandardAction::Redo: return {"_Redo", "<Primary><Shift>z"};
        case StandardAction::Cut: return {"Cu_t", "<Primary>x"};
        case StandardAction::Copy: return {"_Copy", "<Primary>c"};
        case StandardAction::Paste: return {"_Paste", "<Primary>v"};
        case StandardAction::SelectAll: return {"Select _All", "<Primary>a"};
        case StandardAction::Fullscreen: return {"_Full Screen", "F11"};
        case StandardAction::Minimize: return {"Mi_nimize", ""};
        case StandardAction::Maximize: return {"Ma_ximize", ""};
        case StandardAction::CloseWindow: return {"_Close Window", "<Primary>w"};
        case StandardAction::None: break;
    }
    return {"", ""};
}

// What an activated item calls; owned by the item (freed with it).
struct Activation {
    // Read at each activation, so a callback set after the menu was built is used too.
    const MenuHandlers* handlers;
    std::string id;
    StandardAction action;
};

void on_activate(GtkMenuItem*, gpointer data) {
    const auto* a = static_cast<Activation*>(data);
    // The action decides, not the id: an item with an action goes to on_standard even when it has
    // an id as well. With the matching callback unset, activation does nothing.
    if (a->action != StandardAction::None) {
        if (a->handlers->on_standard) a->handlers->on_standard(a->action);
    } else if (a->handlers->on_item) {
        a->handlers->on_item(a->id);
    }
}

void add_accelerator(GtkWidget* item, GtkAccelGroup* accel, const std::string& spec) {
    if (spec.empty()) return;
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(spec.c_str(), &key, &mods);
    // The parser leaves the key at 0 for text it cannot read, and the item then works without a
    // shortcut. "<Primary>q" gives the key q with the platform's main modifier.
    if (key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
}

}  // namespace

GtkWidget* build_app_menu(GtkAccelGroup* accel, const MenuHandlers& handlers) {
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& submenu : shell::app_menu()) {
        const std::string title(submenu.title);
        GtkWidget* top = gtk_menu_item_new_with_label(title.c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), accel);
        for (const auto& item : submenu.items) {
            if (item.kind == shell::MenuItemKind::Separator) {
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
                continue;
            }
            GtkWidget* widget = nullptr;
            std::string accelerator;
            if (item.kind == shell::MenuItemKind::Predefined) {
                const StandardLook look = look_of(item.action);
                // Text from the model replaces the standard label and is taken literally: an
                // underscore in it is shown, not read as a mnemonic.
                widget = item.text.empty() ? gtk_menu_item_new_with_mnemonic(look.label)
                                           : gtk_menu_item_new_with_label(std::string(item.text).c_str());
                accelerator = look.accelerator;
            } else {
                widget = gtk_menu_item_new_with_label(std::string(item.text).c_str());
                accelerator = shell::gtk_accelerator(item.accelerator);
            }
            gtk_widget_set_sensitive(widget, item.enabled);
            // Deleted by the closure's destroy notify when the handler goes, at the latest with
            // the widget. The id is copied, so the Activation does not lean on the model's
            // storage.
            auto* activation = new Activation{&handlers, std::string(item.id), item.action};
            g_signal_connect_data(
                widget, "activate", G_CALLBACK(on_activate), activation,
                [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags{});
            add_accelerator(widget, accel, accelerator);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    return bar;
}

}  // namespace corvane::app
