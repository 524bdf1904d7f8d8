/*
 * Grabs key combinations on the X11 root window and turns their key events into handler calls.
 * grab() asks the server for the key, installs ShortcutFilter on the root window and files the
 * object in the grabs() map under its canonical name; find() looks there, and release() undoes all
 * three and deletes the object. The filter and the map hold the same raw pointer, so both must let
 * go of it before the delete.
 */
#include "global_shortcut.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <fmt/format.h>

#include <map>

namespace corvane::app {
namespace {

// Caps Lock and Num Lock must not stop a combination from working.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

std::map<std::string, GlobalShortcut*>& grabs() {
    static std::map<std::string, GlobalShortcut*> all;  // UI thread only
    return all;
}

unsigned x11_modifiers(std::uint8_t modifiers) {
    unsigned mask = 0;
    if (modifiers & shell::kShift) mask |= ShiftMask;
    if (modifiers & shell::kControl) mask |= ControlMask;
    if (modifiers & shell::kAlt) mask |= Mod1Mask;
    if (modifiers & shell::kSuper) mask |= Mod4Mask;
    return mask;
}

}  // namespace

struct ShortcutFilter {
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
        auto* shortcut = static_cast<GlobalShortcut*>(data);
        const XEvent* e = static_cast<const XEvent*>(xevent);
        if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
        // Lock bits are dropped before comparing: Super+Shift+P with Caps Lock on arrives as
        // Mod4Mask | ShiftMask | LockMask and still equals modifiers_.
        const unsigned relevant = e->xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        if (e->xkey.keycode != shortcut->keycode_ || relevant != shortcut->modifiers_) return GDK_FILTER_CONTINUE;
        if (shortcut->on_event_) shortcut->on_event_(e->type == KeyPress);
        return GDK_FILTER_REMOVE;
    }
};

GlobalShortcut* GlobalShortcut::find(const shell::Accelerator& accelerator) {
    const auto it = grabs().find(accelerator.canonical());
    return it == grabs().end() ? nullptr : it->second;
}

quenza::Result<GlobalShortcut*, std::string> GlobalShortcut::grab(const shell::Accelerator& accelerator,
                                                                  Handler on_event) {
    const std::string name = accelerator.canonical();
    // X lets one client grab the same key twice without an error, so a duplicate has to be caught
    // here; otherwise the first object's map entry would be overwritten.
    if (find(accelerator) != nullptr) return quenza::make_err(fmt::format("shortcut {} is already registered", name));
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return quenza::make_err(std::string("global shortcuts need an X11 display"));
    }
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const KeySym keysym = XStringToKeysym(accelerator.key.c_str());
    const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(x, keysym);
    // Code 0 must not reach XGrabKey, where it means AnyKey and would take every key pressed with
    // these modifiers.
    if (keycode == 0) return quenza::make_err(fmt::format("the keyboard has no key for shortcut {}", name));

    const Window root = DefaultRootWindow(x);
    auto* shortcut = new GlobalShortcut(name, std::move(on_event));
    shortcut->keycode_ = keycode;
    shortcut->modifiers_ = x11_modifiers(accelerator.modifiers);
    gdk_x11_display_error_trap_push(display);
    for (unsigned extra : kLockVariants) {
        XGrabKey(x, static_cast<int>(shortcut->keycode_), shortcut->modifiers_ | extra, root, False, GrabModeAsync,
                 GrabModeAsync);
    }
    // The grab requests are only queued; the round trip brings a refusal back while the trap is
    // still set.
    XSync(x, False);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        // Some of the four variants may have been granted before one was refused, so all are given
        // back.
        for (unsigned extra : kLockVariants)
            XUngrabKey(x, static_cast<int>(shortcut->keycode_), shortcut->modifiers_ | extra, root);
        XSync(x, False);
        delete shortcut;
        return quenza::make_err(fmt::format("shortcut {} is held by another program", name));
    }
    gdk_window_add_filter(gdk_get_default_root_window(), ShortcutFilter::filter, shortcut);
    grabs()[name] = shortcut;
    return shortcut;
}

void GlobalShortcut::release() {
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        gdk_x11_display_error_trap_push(display);
        for (unsigned extra : kLockVariants)
            XUngrabKey(x, static_cast<int>(keycode_), modifiers_ | extra, DefaultRootWindow(x));
        XSync(x, False);
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    // GDK finds the filter by function and data together, so this must be the pointer that grab()
    // passed.
    gdk_window_remove_filter(gdk_get_default_root_window(), ShortcutFilter::filter, this);
    grabs().erase(canonical_);
    delete this;
}

}  // namespace corvane::app
