#pragma once
// The tray icon "main" (an application indicator): show, the backend's status
// line, a divider and quit. The indicator protocol opens the menu on a left
// click; its "Show" item (or a middle click) brings the window back. UI thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

typedef struct _AppIndicator AppIndicator;

namespace corvane::app {

class Tray {
public:
    //! `on_item` gets the id of a chosen item ("show", "quit", …); the icon
    //! comes from the icon theme folder `icon_theme`, none without one.
    Tray(std::function<void(std::string_view id)> on_item, const std::optional<std::filesystem::path>& icon_theme);
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    //! Rebuilds the menu with this status line.
    void set_status_line(const std::string& line);

    //! Whether a tray host (a StatusNotifier watcher) runs on the session bus.
    static bool host_available();

private:
    void rebuild(const std::string& line);

    std::function<void(std::string_view id)> on_item_;
    AppIndicator* indicator_ = nullptr;
};

}  // namespace corvane::app
