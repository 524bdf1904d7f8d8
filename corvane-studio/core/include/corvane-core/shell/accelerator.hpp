#pragma once
// Key combinations as the page and the menus write them ("CmdOrCtrl+Shift+K",
// "Alt+F4", "Super+Space"), read into modifiers and one key. The key is named
// as X11 names keys ("k", "F4", "space", "Page_Up"), so the GTK front can look
// it up directly. Any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "quenza-model/result.hpp"

namespace corvane::shell {

enum Modifier : std::uint8_t {
    kShift = 1,
    kControl = 2,
    kAlt = 4,
    kSuper = 8,
};

struct Accelerator {
    std::uint8_t modifiers = 0;  //!< Modifier bits
    std::string key;             //!< X11 key name

    //! One spelling per combination, "Ctrl+Alt+Super+Shift+k": two texts that
    //! name the same combination give the same canonical text.
    std::string canonical() const;
    //! GTK's accelerator syntax: "<Primary><Super><Shift>k".
    std::string gtk() const;

    bool operator==(const Accelerator&) const = default;
};

//! Reads "Modifier+…+Key". Modifiers (any case): CmdOrCtrl, CommandOrControl,
//! Ctrl, Control (Control); Alt, Option; Shift; Super, Meta, Cmd, Command
//! (Super). Keys: a letter or digit, KeyA…KeyZ, Digit0…Digit9, F1…F24,
//! punctuation ("," "." "+" "-" "=" "/" ";" "'" "[" "]" "\\" "`") and named
//! keys (Space, Tab, Enter, Escape, Backspace, Delete, Insert, Home, End,
//! PageUp, PageDown, the arrows, PrintScreen, Plus, Minus, Comma, Period …).
//! The error text says which part was not understood.
quenza::Result<Accelerator, std::string> parse_accelerator(std::string_view text);

}  // namespace corvane::shell
