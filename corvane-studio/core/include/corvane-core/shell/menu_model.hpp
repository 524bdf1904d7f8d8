#pragma once
// The shell's native menus as data: the application menu (five submenus), the
// tray menu (show, status line, divider, quit) and the status line's wording.
// The GTK front builds its widgets from these; any thread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

enum class MenuItemKind : std::uint8_t {
    Custom,      //!< has an id that the menu handler receives
    Predefined,  //!< a standard item that acts by itself (cut, paste, minimize …)
    Separator,
};

//! The standard actions behind predefined items.
enum class StandardAction : std::uint8_t {
    None,
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Fullscreen,
    Minimize,
    Maximize,
    CloseWindow,
};

struct MenuItem {
    MenuItemKind kind = MenuItemKind::Custom;
    std::string_view id;           //!< Custom items
    std::string_view text;         //!< shown text ("" for separators)
    std::string_view accelerator;  //!< "CmdOrCtrl+R", or ""
    StandardAction action = StandardAction::None;
    bool enabled = true;
};

struct Submenu {
    std::string_view title;
    std::vector<MenuItem> items;
};

//! "Corvane Studio", "Edit", "View", "Window", "Help", in this order.
const std::vector<Submenu>& app_menu();

//! The page addresses the Help items open.
inline constexpr std::string_view kDocumentationUrl = "https://corvane.dev/docs";
inline constexpr std::string_view kNewIssueUrl = "https://github.com/corvane/corvane-studio/issues/new";

//! "CmdOrCtrl+Alt+I" in GTK's accelerator syntax ("<Primary><Alt>i"); "" when
//! it cannot be read.
std::string gtk_accelerator(std::string_view accelerator);

//! What an application-menu item asks for.
struct MenuAction {
    enum class Kind : std::uint8_t { Nothing, Emit, Reload, ToggleDevtools, OpenUrl } kind = Kind::Nothing;
    std::string_view event;    //!< Emit
    std::string_view payload;  //!< Emit: JSON text, "" for none
    std::string_view url;      //!< OpenUrl
};
MenuAction menu_action(std::string_view id);

inline constexpr std::string_view kTrayShowId = "show";
inline constexpr std::string_view kTrayStatusId = "status";
inline constexpr std::string_view kTrayQuitId = "quit";
inline constexpr std::string_view kTrayInitialStatus = "Backend: Starting...";

//! Thirteen U+2500 characters.
std::string tray_divider_text();
//! "Backend: {} (healthy)" or "Backend: {} (error)".
std::string tray_status_line(std::string_view status, bool healthy);

struct TrayItem {
    std::string id;  //!< "" for the divider
    std::string text;
    bool enabled = true;
};
//! Show, the disabled status line, the disabled divider, quit.
std::vector<TrayItem> tray_menu(std::string_view status_line);

//! What a tray menu choice asks for.
enum class TrayAction : std::uint8_t { Nothing, ShowWindow, Quit };
TrayAction tray_action(std::string_view id);

}  // namespace corvane::shell
