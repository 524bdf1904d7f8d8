/*
 * Finds the folder that holds the icon's PNGs and gives them to GTK as the default icon of its
 * windows. Both functions take their file paths from png_in, so the lookup and the loading agree
 * on the layout.
 */
#include "app_icon.hpp"

#include <gtk/gtk.h>

#include <array>
#include <string>

namespace corvane::app {
namespace {

// The PNG sizes that the build renders into the theme.
constexpr std::array kSizes{CORVANE_ICON_SIZES};

std::filesystem::path png_in(const std::filesystem::path& theme_dir, int size) {
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    return theme_dir / "hicolor" / dim / "apps" / (std::string(kIconName) + ".png");
}

}  // namespace

std::optional<std::filesystem::path> icon_theme_dir(const std::filesystem::path& executable) {
    const auto dir = executable.parent_path();
    // For /opt/x/bin/app the candidates are /opt/x/bin/icons, then /opt/x/share/icons.
    for (const auto& candidate : {dir / "icons", dir.parent_path() / "share" / "icons"}) {
        std::error_code ec;
        // The first size stands for the whole set. With the error_code a folder that cannot be
        // read counts as absent instead of throwing.
        if (std::filesystem::is_regular_file(png_in(candidate, kSizes.front()), ec)) return candidate;
    }
    return std::nullopt;
}

bool set_default_window_icon(const std::filesystem::path& theme_dir) {
    GList* icons = nullptr;
    for (int size : kSizes) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png_in(theme_dir, size).c_str(), nullptr)) {
            icons = g_list_append(icons, pixbuf);
        }
    }
    if (icons == nullptr) return false;
    gtk_window_set_default_icon_list(icons);
    // GTK holds references of its own, so the list's are given up here.
    g_list_free_full(icons, g_object_unref);
    return true;
}

}  // namespace corvane::app
