#pragma once
// One system-wide key combination, grabbed on the X11 root window. UI thread.

#include <functional>
#include <string>

#include "quenza-model/result.hpp"

namespace corvane::app {

class GlobalShortcut {
public:
    //! Grabs Super+Shift+P; `on_event` runs for every press and release. An
    //! error text when the display is not X11 or another program holds it.
    static quenza::Result<GlobalShortcut*, std::string> register_super_shift_p(std::function<void()> on_event);

private:
    explicit GlobalShortcut(std::function<void()> on_event) : on_event_(std::move(on_event)) {}
    std::function<void()> on_event_;
    unsigned keycode_ = 0;
    unsigned modifiers_ = 0;
    friend struct ShortcutFilter;
};

}  // namespace corvane::app
