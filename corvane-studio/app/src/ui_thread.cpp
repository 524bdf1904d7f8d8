#include "ui_thread.hpp"

#include <glib.h>

namespace corvane::app {

void post_to_ui(std::function<void()> f) {
    // Always through the main loop, never run in place: a thread that finds
    // the default context free (before the loop starts, after it ends) must
    // not run UI work itself.
    auto* task = new std::function<void()>(std::move(f));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace corvane::app
