#pragma once
// Keeps window "main" on the app's own documents. A navigation of the main
// frame elsewhere (a link, location, a form, a redirect, a frame that
// navigates the top window) is not carried out, and neither is a new window
// (target=_blank, window.open): a web or mail address goes to the user's
// default program, anything else is dropped; both are logged at info with
// the origin only. Frames download nothing. UI thread.
//
// WebKit tells whether a navigation is the main frame's only once its
// response arrives, and a main-frame navigation that has started has already
// stopped the page's requests in flight. So what can be decided before it
// starts is: links and forms that lead to another origin (from a frame too:
// they open in the default program), mail and other non-web addresses. The
// rest of the main frame's (script, redirects, a frame's top navigation) is
// judged by its response: the request goes out, the response is never shown.

#include <webkit2/webkit2.h>

#include <string_view>

#include "corvane-core/app/desktop.hpp"
#include "document_policy.hpp"

namespace corvane::app {

class NavigationPolicy {
public:
    //! Judges the navigations of `view`; hands addresses to `desktop`'s opener,
    //! the one plugin:shell|open uses. Both must outlive the object or, for the
    //! view, be destroyed first (it is then left alone).
    NavigationPolicy(WebKitWebView* view, const DocumentPolicy& documents, Desktop& desktop);
    NavigationPolicy(const NavigationPolicy&) = delete;
    NavigationPolicy& operator=(const NavigationPolicy&) = delete;
    ~NavigationPolicy();

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);

    bool decide_navigation(WebKitPolicyDecision* decision);
    bool decide_response(WebKitResponsePolicyDecision* decision);
    //! An address the window does not show: handed over or dropped, and logged.
    void leave(std::string_view url, std::string_view what);

    WebKitWebView* view_ = nullptr;  // weak
    const DocumentPolicy& documents_;
    Desktop& desktop_;
};

}  // namespace corvane::app
