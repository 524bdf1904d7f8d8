#include "navigation_policy.hpp"

#include <libsoup/soup.h>

#include <iterator>
#include <optional>
#include <string>

#include "corvane-core/log/log.hpp"
#include "corvane-ipc/handed_link.hpp"
#include "corvane-ipc/url.hpp"
#include "press_place_script.hpp"

namespace corvane::app {
namespace {

constexpr auto kTarget = log::target::kApp;

// How many navigations judged by their response are remembered with their
// press. A page that starts more at once loses the oldest: their responses
// then count as no gesture of the user's (nothing is handed over).
constexpr std::size_t kAwaitingResponse = 32;

// What becomes of a navigation before anything of it starts. WebKit does not
// tell whether it is the main frame's or a frame's; a main-frame navigation
// that starts stops the page's requests in flight, even when its response is
// refused, so what can be decided here is.
enum class Early {
    Load,    //!< carried out, or judged by its response (the main frame's) when elsewhere
    Leave,   //!< not carried out: handed over or dropped
    Refuse,  //!< not carried out, and nothing to say
};

bool has_scheme(std::string_view url, std::string_view scheme) {
    return url.size() > scheme.size() && url[scheme.size()] == ':' &&
           g_ascii_strncasecmp(url.data(), scheme.data(), scheme.size()) == 0;
}

Early judge_early(const DocumentPolicy& documents, std::string_view url, WebKitNavigationType type) {
    // about:srcdoc is a frame's own document; should the top window be sent
    // there, the app page keeper brings it back (app_page_keeper.hpp).
    if (documents.is_app_document(url) || url == "about:srcdoc") return Early::Load;
    // Every new frame asks for about:blank and keeps its first, empty
    // document all the same; the main frame keeps the app's page.
    if (url == "about:blank" || url.starts_with("about:blank#") || url.starts_with("about:blank?"))
        return Early::Refuse;
    if (has_scheme(url, "http") || has_scheme(url, "https")) {
        // A link or form that leads elsewhere, in the page or in a frame,
        // opens in the default program; other navigations of frames (their
        // src, their scripts) are carried out, the main frame's judged by
        // their response.
        const bool followed = type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                              type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                              type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
        return followed ? Early::Leave : Early::Load;
    }
    // Contents a frame may show; the main frame does not go there (judged by the response).
    if (has_scheme(url, "data") || has_scheme(url, "blob")) return Early::Load;
    // Mail, files, other about: pages and schemes of other programs are no page of the app's.
    return Early::Leave;
}

// A response the view would not show but save: a type it cannot show, or an attachment.
bool is_download(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (headers == nullptr) return false;
    g_autofree char* disposition = nullptr;
    if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
    return g_ascii_strcasecmp(disposition, "attachment") == 0;
}

}  // namespace

NavigationPolicy::NavigationPolicy(WebKitWebView* view, const DocumentPolicy& documents, Desktop& desktop)
    : view_(view), documents_(documents), desktop_(desktop) {
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    // Before the view's own handlers, which pass the event on to the page.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(view_, "key-release-event", G_CALLBACK(on_key_release), this);
    g_signal_connect(view_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    content_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view_)));
    g_signal_connect(content_, (std::string("script-message-received::") + kPressChannel).c_str(),
                     G_CALLBACK(on_press_report), this);
    webkit_user_content_manager_register_script_message_handler_in_world(content_, kPressChannel, kPressWorld);
}

NavigationPolicy::~NavigationPolicy() {
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_user_content_manager_unregister_script_message_handler_in_world(content_, kPressChannel, kPressWorld);
    g_object_unref(content_);
    if (view_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

gboolean NavigationPolicy::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer self) {
    auto* policy = static_cast<NavigationPolicy*>(self);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: return policy->decide_navigation(decision);
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return policy->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
        default: return FALSE;  // a new window: "create" below opens none
    }
}

gboolean NavigationPolicy::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    const auto kind = event->type == GDK_BUTTON_PRESS ? UserPresses::Button::Press : UserPresses::Button::RepeatPress;
    static_cast<NavigationPolicy*>(self)->presses_.button_pressed(kind, event->button, event->time,
                                                                  UserPresses::Clock::now());
    return FALSE;
}

gboolean NavigationPolicy::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
    static_cast<NavigationPolicy*>(self)->presses_.key_pressed(event->hardware_keycode, event->time,
                                                               UserPresses::Clock::now());
    return FALSE;
}

gboolean NavigationPolicy::on_key_release(GtkWidget*, GdkEventKey* event, gpointer self) {
    static_cast<NavigationPolicy*>(self)->presses_.key_released(event->hardware_keycode);
    return FALSE;
}

gboolean NavigationPolicy::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
    static_cast<NavigationPolicy*>(self)->presses_.keys_released();
    return FALSE;
}

void NavigationPolicy::on_press_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* policy = static_cast<NavigationPolicy*>(self);
    JSCValue* report = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_object(report)) return;
    JSCValue* press = jsc_value_object_get_property(report, "press");
    JSCValue* origin = jsc_value_object_get_property(report, "origin");
    g_autofree char* text = jsc_value_is_string(origin) ? jsc_value_to_string(origin) : nullptr;
    // The app's pages are one; a page of another origin is that origin's, and
    // an opaque one (or one without an origin) a page of its own.
    UserPresses::Origin whose;
    if (text == nullptr || !policy->documents_.is_app_document(text)) {
        auto other = text != nullptr ? ipc::origin_of(text) : std::nullopt;
        whose = other ? std::move(*other) : fmt::format("opaque {}", ++policy->opaque_pages_);
    }
    policy->presses_.reported(jsc_value_to_boolean(press), whose, UserPresses::Clock::now());
    g_object_unref(press);
    g_object_unref(origin);
}

NavigationPolicy::Counted NavigationPolicy::press_of(WebKitNavigationAction* action) const {
    return presses_.press_of(webkit_navigation_action_is_user_gesture(action),
                             webkit_navigation_action_get_mouse_button(action) != 0, UserPresses::Clock::now());
}

bool NavigationPolicy::decide_navigation(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string_view url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const Early early = judge_early(documents_, url, webkit_navigation_action_get_navigation_type(action));
    if (early == Early::Load) {
        // Should it turn out to be the main frame's, its response is refused
        // and handed over for the press it came from.
        if (!documents_.is_app_document(url) && elsewhere(url) == Elsewhere::HandOver) {
            if (awaiting_response_.size() == kAwaitingResponse) awaiting_response_.pop_front();
            awaiting_response_.emplace_back(url, press_of(action));
        }
        return false;
    }
    webkit_policy_decision_ignore(decision);
    if (early == Early::Leave) leave(url, "Navigation", press_of(action));
    return true;
}

bool NavigationPolicy::decide_response(WebKitResponsePolicyDecision* decision) {
    const std::string_view url = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    const bool main = webkit_response_policy_decision_is_main_frame_main_resource(decision);
    if (main && !documents_.is_app_document(url) && documents_.is_app_download(url)) {
        // A blob: of the app's own, which the window does not show: the
        // content of a download link whose name WebKit dropped, or a page that
        // sends the window there. Saved, not lost.
        log::info(kTarget, "Navigation to a blob: of {} saved as a download: the window shows only the app's pages",
                  origin_for_log(url));
        webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
        return true;
    }
    if (main && !documents_.is_app_document(url)) {
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        Counted counted;
        for (auto it = awaiting_response_.rbegin(); it != awaiting_response_.rend(); ++it) {
            if (it->first != url) continue;
            counted = it->second;
            awaiting_response_.erase(std::next(it).base());
            break;
        }
        leave(url, "Navigation", counted);
        return true;
    }
    if (!is_download(decision)) return false;
    if (!main) {
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        log::warn(kTarget, "Download of a frame not carried out ({})", origin_for_log(url));
        return true;
    }
    webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
    return true;
}

GtkWidget* NavigationPolicy::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* policy = static_cast<NavigationPolicy*>(self);
    const std::string_view url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (policy->documents_.is_app_document(url)) {
        log::info(kTarget, "New window for {} not opened: the app has one window", origin_for_log(url));
    } else {
        policy->leave(url, "New window", policy->press_of(action));
    }
    return nullptr;
}

void NavigationPolicy::leave(std::string_view url, std::string_view what, Counted counted) {
    std::string origin = origin_for_log(url);
    auto link = ipc::handed_link(url);
    if (!link) {
        log::info(kTarget, "{} to {} not carried out: the window shows only the app's pages", what, origin);
        return;
    }
    switch (counted.why) {
        case UserPresses::Refusal::None: break;
        case UserPresses::Refusal::NoPress:
            log::info(kTarget,
                      "{} to {} not handed to the default program: it did not come from a click or key of the user's",
                      what, origin);
            return;
        case UserPresses::Refusal::Elsewhere:
            log::info(kTarget,
                      "{} to {} not handed to the default program: a script started it, and a page of another origin "
                      "may hold the user's click or key",
                      what, origin);
            return;
    }
    if (!presses_.take(counted.press)) {
        log::info(kTarget, "{} to {} not handed to the default program: the user's click or key already opened one",
                  what, origin);
        return;
    }
    log::info(kTarget, "{} to {} handed to the default program{}", what, origin, link->note);
    desktop_.open_uri(std::move(link).value().url, [origin = std::move(origin)](DesktopAnswer answer) {
        if (!answer)
            log::warn(kTarget, "The default program did not take the address of {}: {}", origin, answer.error());
    });
}

}  // namespace corvane::app
