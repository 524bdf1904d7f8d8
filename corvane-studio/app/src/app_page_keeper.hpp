#pragma once
// Brings window "main" back to the app whatever its main frame ends up on.
// The navigation policy refuses every way elsewhere that WebKit asks about,
// but some documents arrive without a question: a frame's own document
// (about:srcdoc) that the top window is sent to, WebKit's error page for an
// address that failed to load, and nothing at all when the page's process
// ends (a redirect of the app's own server to a file: address makes WebKit's
// page process crash). So:
// - a document that is not one of the app's, once the main frame commits it,
//   is replaced by the app's start page;
// - a main-frame load of an address elsewhere that fails shows no error page:
//   the app's page stays as it was, or, when the failure comes after the
//   window had already let it go (a redirect of the app's own server to a
//   data: address), the start page is loaded;
// - when the page's process ends unexpectedly, the start page is loaded again;
// - reload() (Ctrl+R, View → Reload) reloads the app's page the window shows,
//   or loads the start page when it shows anything else.
// Each is logged with the origin only.
//
// The start page takes the place of what the window left in the history
// (location.replace() in that document, run in the shell's own script world),
// rather than being added after it: a walk back or forward in the history
// (a frame's history.back(), which needs no click) then finds only the app's
// pages, never the document the window was brought back from. When no
// document is left (the page's process ended) or it cannot run the script,
// the start page is loaded as a new entry: the history then ends on the
// app's page that was there.
//
// A start page that leaves the window at every load, or a page process that
// dies at every start, would be loaded again without end: after kMaxReturns
// returns within kReturnPeriod the window gives up, logs an error and shows,
// instead of the web view, that the app's page could not be shown and that
// Ctrl+R tries again. reload() then loads the start page anew. A reload
// counts the returns from none. UI thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <string_view>

#include "document_policy.hpp"
#include "return_limit.hpp"

namespace corvane::app {

inline constexpr std::size_t kMaxReturns = 3;
inline constexpr std::chrono::seconds kReturnPeriod{30};

class AppPageKeeper {
public:
    //! Watches `view`, whose app pages begin at `start_url`, and shows
    //! `page_not_shown` in its place when it gives up; `documents` must
    //! outlive the object. The widgets may be destroyed first.
    AppPageKeeper(WebKitWebView* view, GtkWidget* page_not_shown, const DocumentPolicy& documents,
                  std::string start_url);
    AppPageKeeper(const AppPageKeeper&) = delete;
    AppPageKeeper& operator=(const AppPageKeeper&) = delete;
    ~AppPageKeeper();

    //! Reloads the app's page, or loads the start page; nothing once the view is gone.
    void reload();

private:
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    //! After `what` happened to the app's page: the start page again, or,
    //! past the limit, the notice instead of the view.
    void bring_back(std::string_view what);
    //! The start page in place of the document the window shows, or, when
    //! there is none or it cannot be replaced, as a new entry.
    void replace_with_start_page();
    void load_start_page();
    static void on_replaced(GObject* view, GAsyncResult* result, gpointer self);
    //! The view, or the notice that the app's page could not be shown, in the window.
    void show_view(bool shown);

    WebKitWebView* view_ = nullptr;        // weak
    GtkWidget* page_not_shown_ = nullptr;  // weak
    const DocumentPolicy& documents_;
    std::string start_url_;
    ReturnLimit returns_{kMaxReturns, kReturnPeriod};
    bool given_up_ = false;              //!< the notice is shown, until reload()
    bool process_gone_ = false;          //!< the page's process ended, and no document was shown since
    GCancellable* replacing_ = nullptr;  //!< cancelled with the object: no answer reaches it after
};

}  // namespace corvane::app
