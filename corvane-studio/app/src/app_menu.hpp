#pragma once
// The application menu bar of window "main", built from the menu model, with
// its accelerators. UI thread.

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "corvane-core/shell/menu_model.hpp"

namespace corvane::app {

struct MenuHandlers {
    std::function<void(std::string_view id)> on_item;               //!< items with an id
    std::function<void(shell::StandardAction action)> on_standard;  //!< predefined items
};

//! The menu bar; its accelerators are added to `accel`.
GtkWidget* build_app_menu(GtkAccelGroup* accel, const MenuHandlers& handlers);

}  // namespace corvane::app
