#pragma once
// System-wide key combinations, grabbed on the X11 root window: the shell's
// own (Super+Shift+P) and those the page registers. One grab per combination
// in the process. UI thread.

#include <functional>
#include <string>

#include "corvane-core/shell/accelerator.hpp"
#include "quenza-model/result.hpp"

namespace corvane::app {

class GlobalShortcut {
public:
    //! Runs for every press (true) and release (false) of the combination.
    using Handler = std::function<void(bool pressed)>;

    //! Grabs the combination. An error text when the display is not X11, the
    //! key does not exist on the keyboard, this process has it already, or
    //! another program holds it.
    static quenza::Result<GlobalShortcut*, std::string> grab(const shell::Accelerator& accelerator, Handler on_event);
    //! The grab of this combination by this process, or null.
    static GlobalShortcut* find(const shell::Accelerator& accelerator);

    //! Gives the combination back and deletes this object.
    void release();

    const std::string& canonical() const { return canonical_; }

private:
    GlobalShortcut(std::string canonical, Handler on_event)
        : canonical_(std::move(canonical)), on_event_(std::move(on_event)) {}
    std::string canonical_;
    Handler on_event_;
    unsigned keycode_ = 0;
    unsigned modifiers_ = 0;
    friend struct ShortcutFilter;
};

}  // namespace corvane::app
