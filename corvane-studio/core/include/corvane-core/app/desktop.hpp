#pragma once
// The desktop services that need the display: dialogs, the clipboard,
// notifications, system-wide shortcuts, opening links, the window's and web
// view's state, and ending or restarting the application. The GTK front
// implements them on the UI thread; the page's commands reach them through the
// AppContext. Every method may be called from any thread, returns at once and
// answers through its reply exactly once, from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvane-core/shell/accelerator.hpp"
#include "quenza-model/json/value.hpp"
#include "quenza-model/result.hpp"

namespace corvane {

using DesktopAnswer = quenza::Result<quenza::json::Value, std::string>;
using DesktopReply = std::function<void(DesktopAnswer)>;

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  //!< without the dot: "csv", "json"; "*" for any
};

struct DialogRequest {
    enum class Kind : std::uint8_t {
        Message,  //!< one button; answers null
        Ask,      //!< yes / no; answers true or false
        Confirm,  //!< ok / cancel; answers true or false
        Open,     //!< answers a path, a list of paths (multiple) or null (cancelled)
        Save,     //!< answers a path or null (cancelled)
    };
    enum class Level : std::uint8_t { Info, Warning, Error };

    Kind kind = Kind::Message;
    Level level = Level::Info;
    std::string title;
    std::string message;
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
    bool multiple = false;
    bool directory = false;
};

//! What the page may ask of window "main" or its web view.
enum class WindowQuery : std::uint8_t {
    AvailableMonitors,
    CurrentMonitor,
    PrimaryMonitor,
    MonitorFromPoint,
    CursorPosition,
    InnerPosition,
    InnerSize,
    OuterPosition,
    OuterSize,
    ScaleFactor,
    Theme,
    Title,
    IsAlwaysOnTop,
    IsClosable,
    IsDecorated,
    IsEnabled,
    IsFocused,
    IsFullscreen,
    IsMaximizable,
    IsMaximized,
    IsMinimizable,
    IsMinimized,
    IsResizable,
    IsVisible,
    ToggleMaximize,
    WebviewPosition,
    WebviewSize,
    ToggleDevtools,
};

class Desktop {
public:
    virtual ~Desktop() = default;

    virtual void show_dialog(DialogRequest request, DesktopReply reply) = 0;
    virtual void read_clipboard(DesktopReply reply) = 0;  //!< the text, or null when there is none
    virtual void write_clipboard(std::string text, DesktopReply reply) = 0;
    virtual void notify(std::string title, std::string body, DesktopReply reply) = 0;
    //! Grabs the combination system-wide; every press and release is sent to
    //! the page as event "global-shortcut" ({"shortcut", "state"}). An error
    //! when it is already registered or another program holds it.
    virtual void register_shortcut(shell::Accelerator accelerator, DesktopReply reply) = 0;
    virtual void unregister_shortcut(shell::Accelerator accelerator, DesktopReply reply) = 0;
    //! Opens an http(s) or mailto URL (checked by the caller) in the user's default program.
    virtual void open_uri(std::string uri, DesktopReply reply) = 0;
    //! `point` is {"x", "y"} for MonitorFromPoint, null otherwise.
    virtual void query_window(WindowQuery query, quenza::json::Value point, DesktopReply reply) = 0;
    //! Stops the sidecars in order, then ends the process with `code`.
    virtual void exit_app(int code) = 0;
    //! Stops the sidecars in order, then starts the same program again with the same arguments.
    virtual void restart_app() = 0;
};

}  // namespace corvane
