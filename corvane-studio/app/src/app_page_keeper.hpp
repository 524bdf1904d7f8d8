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
// Each is logged with the origin only. UI thread.

#include <webkit2/webkit2.h>

#include <string>

#include "document_policy.hpp"

namespace corvane::app {

class AppPageKeeper {
public:
    //! Watches `view`, whose app pages begin at `start_url`; `documents`
    //! must outlive the object. The view may be destroyed first.
    AppPageKeeper(WebKitWebView* view, const DocumentPolicy& documents, std::string start_url);
    AppPageKeeper(const AppPageKeeper&) = delete;
    AppPageKeeper& operator=(const AppPageKeeper&) = delete;
    ~AppPageKeeper();

    //! Reloads the app's page, or loads the start page; nothing once the view is gone.
    void reload();

private:
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    void load_start_page();

    WebKitWebView* view_ = nullptr;  // weak
    const DocumentPolicy& documents_;
    std::string start_url_;
};

}  // namespace corvane::app
