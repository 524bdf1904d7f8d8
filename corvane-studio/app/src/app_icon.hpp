#pragma once
// The application's icon: an icon theme folder (hicolor) holding
// corvane-studio as PNG in the sizes that the build renders
// (CORVANE_ICON_SIZES) and as SVG. A build has it in `icons` beside the
// program, an installation in `share/icons` of its prefix. UI thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvane::app {

//! The icon's name in the theme.
inline constexpr std::string_view kIconName = "corvane-studio";

//! The theme folder (the one holding `hicolor`) that has the icon, looked for
//! beside `executable`; none when neither place has it.
std::optional<std::filesystem::path> icon_theme_dir(const std::filesystem::path& executable);

//! Gives every window of the shell the icon's PNG sizes from `theme_dir`;
//! false when none of them could be read.
bool set_default_window_icon(const std::filesystem::path& theme_dir);

}  // namespace corvane::app
