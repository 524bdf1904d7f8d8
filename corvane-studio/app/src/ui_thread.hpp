#pragma once
// The UI thread is the thread that runs the GLib main loop; it alone touches
// windows, the web view, menus and the tray. Other threads hand work to it.

#include <functional>

namespace corvane::app {

//! Runs `f` on the UI thread soon; returns at once. Any thread.
void post_to_ui(std::function<void()> f);

}  // namespace corvane::app
