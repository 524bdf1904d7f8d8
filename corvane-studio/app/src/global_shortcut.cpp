#include "global_shortcut.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace corvane::app {

struct ShortcutFilter {
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
        auto* shortcut = static_cast<GlobalShortcut*>(data);
        const XEvent* e = static_cast<const XEvent*>(xevent);
        if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
        const unsigned relevant = e->xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        if (e->xkey.keycode != shortcut->keycode_ || relevant != shortcut->modifiers_) return GDK_FILTER_CONTINUE;
        if (shortcut->on_event_) shortcut->on_event_();
        return GDK_FILTER_REMOVE;
    }
};

quenza::Result<GlobalShortcut*, std::string> GlobalShortcut::register_super_shift_p(std::function<void()> on_event) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return quenza::make_err(std::string("global shortcuts need an X11 display"));
    }
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const Window root = DefaultRootWindow(x);
    auto* shortcut = new GlobalShortcut(std::move(on_event));  // lives until the process ends
    shortcut->keycode_ = XKeysymToKeycode(x, XK_p);
    shortcut->modifiers_ = Mod4Mask | ShiftMask;
    // Caps Lock and Num Lock must not stop the combination from working.
    const unsigned extras[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
    gdk_x11_display_error_trap_push(display);
    for (unsigned extra : extras) {
        XGrabKey(x, static_cast<int>(shortcut->keycode_), shortcut->modifiers_ | extra, root, False, GrabModeAsync,
                 GrabModeAsync);
    }
    XSync(x, False);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        for (unsigned extra : extras) XUngrabKey(x, static_cast<int>(shortcut->keycode_), shortcut->modifiers_ | extra, root);
        delete shortcut;
        return quenza::make_err(std::string("the key combination is held by another program"));
    }
    gdk_window_add_filter(gdk_get_default_root_window(), ShortcutFilter::filter, shortcut);
    return shortcut;
}

}  // namespace corvane::app
