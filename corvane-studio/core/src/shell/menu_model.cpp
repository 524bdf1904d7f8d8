#include "corvane-core/shell/menu_model.hpp"

#include "corvane-core/shell/accelerator.hpp"

#include <cctype>

#include <fmt/format.h>

namespace corvane::shell {
namespace {

MenuItem custom(std::string_view id, std::string_view text, std::string_view accelerator = "") {
    return MenuItem{MenuItemKind::Custom, id, text, accelerator, StandardAction::None, true};
}
MenuItem standard(StandardAction action, std::string_view text = "") {
    return MenuItem{MenuItemKind::Predefined, "", text, "", action, true};
}
MenuItem separator() { return MenuItem{MenuItemKind::Separator, "", "", "", StandardAction::None, true}; }

}  // namespace

const std::vector<Submenu>& app_menu() {
    static const std::vector<Submenu> menu{
        {"Corvane Studio",
         {custom("about", "About Corvane Studio"), custom("check-for-updates", "Check for Updates..."), separator(),
          custom("preferences", "Settings...", "CmdOrCtrl+,"), separator(),
          standard(StandardAction::Quit, "Quit Corvane Studio")}},
        {"Edit",
         {standard(StandardAction::Undo), standard(StandardAction::Redo), separator(), standard(StandardAction::Cut),
          standard(StandardAction::Copy), standard(StandardAction::Paste), standard(StandardAction::SelectAll)}},
        {"View",
         {custom("reload", "Reload", "CmdOrCtrl+R"), custom("devtools", "Developer Tools", "CmdOrCtrl+Alt+I"),
          separator(), standard(StandardAction::Fullscreen)}},
        {"Window",
         {standard(StandardAction::Minimize), standard(StandardAction::Maximize), separator(),
          standard(StandardAction::CloseWindow)}},
        {"Help", {custom("docs", "Documentation"), custom("report-issue", "Report Issue")}},
    };
    return menu;
}

MenuAction menu_action(std::string_view id) {
    using K = MenuAction::Kind;
    if (id == "about") return {K::Emit, "show-about", "", ""};
    if (id == "check-for-updates") return {K::Emit, "check-for-updates", "", ""};
    if (id == "preferences") return {K::Emit, "navigate", "\"/settings\"", ""};
    if (id == "reload") return {K::Reload, "", "", ""};
    if (id == "devtools") return {K::ToggleDevtools, "", "", ""};
    if (id == "docs") return {K::OpenUrl, "", "", kDocumentationUrl};
    if (id == "report-issue") return {K::OpenUrl, "", "", kNewIssueUrl};
    return {};
}

std::string tray_divider_text() {
    std::string out;
    for (int i = 0; i < 13; ++i) out += "\u2500";
    return out;
}

std::string tray_status_line(std::string_view status, bool healthy) {
    return fmt::format("Backend: {} ({})", status, healthy ? "healthy" : "error");
}

std::vector<TrayItem> tray_menu(std::string_view status_line) {
    return {
        {std::string(kTrayShowId), "Show Corvane Studio", true},
        {std::string(kTrayStatusId), std::string(status_line), false},
        {"", tray_divider_text(), false},
        {std::string(kTrayQuitId), "Quit", true},
    };
}

TrayAction tray_action(std::string_view id) {
    if (id == kTrayShowId) return TrayAction::ShowWindow;
    if (id == kTrayQuitId) return TrayAction::Quit;
    return TrayAction::Nothing;
}

std::string gtk_accelerator(std::string_view accelerator) {
    auto parsed = parse_accelerator(accelerator);
    return parsed ? parsed->gtk() : std::string();
}

}  // namespace corvane::shell
