#pragma once
// Keeps window "main" on the app's own documents. A navigation of the main
// frame elsewhere (a link, location, a form, a redirect, a frame that
// navigates the top window) is not carried out, and neither is a new window
// (target=_blank, window.open): a web or mail address goes to the user's
// default program, anything else is dropped; both are logged at info with
// the origin only. A blob: of the app's own that the main frame is sent to is
// saved as a download. Frames download nothing but the app's own download
// links. UI thread.
//
// WebKit tells whether a navigation is the main frame's only once its
// response arrives, and a main-frame navigation that has started has already
// stopped the page's requests in flight. So what can be decided before it
// starts is: links and forms that lead to another origin (from a frame too:
// they open in the default program), mail and other non-web addresses. The
// rest of the main frame's (script, redirects, a frame's top navigation) is
// judged by its response: the request goes out, the response is never shown.
//
// The default program starts only on the user's own gesture: a navigation
// that WebKit reports as coming from a click or a key, at most one address
// per press of a button or key on the view (user_presses.hpp). A script
// cannot make a press; WebKit's user gesture lasts a while after one and lets
// a page start many navigations, of which only the first is handed over. A
// navigation counts for the last press before WebKit asks about it (one
// judged by its response, for the last press before its request), and only
// within a second of that press: one that comes straight from the user's
// click on its link, in any page; one that a script started, only when no
// page of another origin than the one the press was made in may hold the
// press (the pages report their presses, press_place_script.hpp). Mail links
// keep only their addresses and the fields of a plain message, as with
// plugin:shell|open (corvane-ipc/mail_link.hpp).

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "corvane-core/app/desktop.hpp"
#include "document_policy.hpp"
#include "user_presses.hpp"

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
    using Counted = UserPresses::Counted;

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
    static void on_press_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);

    bool decide_navigation(WebKitPolicyDecision* decision);
    bool decide_response(WebKitResponsePolicyDecision* decision);
    Counted press_of(WebKitNavigationAction* action) const;
    //! An address the window does not show: handed over or dropped, and logged.
    void leave(std::string_view url, std::string_view what, Counted counted);

    WebKitWebView* view_ = nullptr;                // weak
    WebKitUserContentManager* content_ = nullptr;  // the view's, where its pages report their presses
    const DocumentPolicy& documents_;
    Desktop& desktop_;
    UserPresses presses_;
    //! Navigations judged by their response, newest last, with their press:
    //! the response does not tell who started it.
    std::deque<std::pair<std::string, Counted>> awaiting_response_;
    std::uint64_t opaque_pages_ = 0;  //!< pages of opaque origins reported so far: each is one of its own
};

}  // namespace corvane::app
