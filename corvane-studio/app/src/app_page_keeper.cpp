/*
 * Three WebKit signals report that the window may have lost the app's page, and their handlers
 * pass a loss to bring_back, which spends one of the limited returns or gives up. A return runs a
 * script in the current document and, if that fails, on_replaced falls back to a plain load. Two
 * flags carry state between signals: given_up_ holds back further returns until reload(), and
 * process_gone_ tells that there is no document to run the script in.
 */
#include "app_page_keeper.hpp"

#include <utility>

#include "bridge_script.hpp"
#include "corvane-core/log/log.hpp"
#include "quenza-model/json/writer.hpp"

namespace corvane::app {
namespace {

constexpr auto kTarget = log::target::kApp;

std::string uri_of(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr ? uri : "";
}

}  // namespace

AppPageKeeper::AppPageKeeper(WebKitWebView* view, GtkWidget* page_not_shown, const DocumentPolicy& documents,
                             std::string start_url)
    : view_(view),
      page_not_shown_(page_not_shown),
      documents_(documents),
      start_url_(std::move(start_url)),
      replacing_(g_cancellable_new()) {
    // GObject sets these members to null when their widgets go, which the null checks in the other
    // methods rely on.
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    g_object_add_weak_pointer(G_OBJECT(page_not_shown_), reinterpret_cast<gpointer*>(&page_not_shown_));
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_ended), this);
}

AppPageKeeper::~AppPageKeeper() {
    // Cancelling does not suppress the callback: on_replaced still runs later, sees
    // G_IO_ERROR_CANCELLED and leaves the destroyed object alone.
    g_cancellable_cancel(replacing_);
    g_object_unref(replacing_);
    if (page_not_shown_ != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(page_not_shown_), reinterpret_cast<gpointer*>(&page_not_shown_));
    if (view_ == nullptr) return;
    // The view may outlive the keeper: a handler or weak pointer left behind would reach into
    // freed memory.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void AppPageKeeper::reload() {
    if (view_ == nullptr) return;
    // The user asks for the page: the returns start over.
    returns_.clear();
    // After giving up, the hidden view may still report an app address, so the old flag is kept
    // aside to skip the plain reload. Left set, given_up_ would make bring_back log the next loss
    // and do nothing more.
    const bool was_given_up = std::exchange(given_up_, false);
    const std::string uri = uri_of(view_);
    if (!was_given_up && documents_.is_app_document(uri)) {
        webkit_web_view_reload(view_);
        return;
    }
    if (was_given_up) {
        log::info(kTarget,
                  "Reload: the window says that the app's page could not be shown: loading the app's start page");
        show_view(true);
    } else {
        log::info(kTarget, "Reload: the window shows {}, not one of the app's pages: loading the app's start page",
                  origin_for_log(uri));
    }
    replace_with_start_page();
}

void AppPageKeeper::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    // From the commit on, the view's address is that of the document it has taken, redirects
    // included; before it, the old page may still be there.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* keeper = static_cast<AppPageKeeper*>(self);
    // Even a document from elsewhere can run the replacing script, so the flag is cleared before
    // bring_back may be called below.
    keeper->process_gone_ = false;
    const std::string uri = uri_of(view);
    if (keeper->documents_.is_app_document(uri)) return;
    keeper->bring_back(
        fmt::format("The window was sent to a document of {}, not one of the app's", origin_for_log(uri)));
}

gboolean AppPageKeeper::on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                                       gpointer self) {
    auto* keeper = static_cast<AppPageKeeper*>(self);
    const std::string_view failed = uri != nullptr ? uri : "";
    // The app's own addresses get WebKit's error page, which a reload retries.
    if (keeper->documents_.is_app_document(failed)) return FALSE;
    // A refused or stopped load shows nothing, and was logged when refused.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return TRUE;
    if (event == WEBKIT_LOAD_COMMITTED) {
        // Failed after the window had taken what came first (an app's
        // redirect, committed as an empty document): the app's page is gone.
        keeper->bring_back(
            fmt::format("Navigation to {} failed after the window had left the app's page", origin_for_log(failed)));
    } else {
        log::info(kTarget, "Navigation to {} failed; the window keeps the app's page", origin_for_log(failed));
    }
    // TRUE tells WebKit that the failure is handled, which keeps its error page away.
    return TRUE;
}

void AppPageKeeper::on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* keeper = static_cast<AppPageKeeper*>(self);
    // A termination asked for through the API is no failure and costs no return.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    keeper->process_gone_ = true;
    keeper->bring_back(fmt::format("The window's page process {}", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                                       ? "ran out of memory"
                                                                       : "crashed"));
}

void AppPageKeeper::bring_back(std::string_view what) {
    if (given_up_) {
        log::info(kTarget, "{}; the window waits for Ctrl+R", what);
        return;
    }
    // With three returns allowed in 30 seconds, a page lost at 0, 5, 10 and 15 seconds is brought
    // back three times and given up at 15.
    if (returns_.take(ReturnLimit::Clock::now())) {
        log::warn(kTarget, "{}: back to the app's start page", what);
        replace_with_start_page();
        return;
    }
    // Set before the load is stopped, so a loss reported from here on is merely logged.
    given_up_ = true;
    log::error(kTarget,
               "{}, after {} returns within {} s: the app's page is not loaded again; the window says so, and "
               "Ctrl+R tries again",
               what, kMaxReturns, kReturnPeriod.count());
    if (view_ != nullptr) webkit_web_view_stop_loading(view_);
    show_view(false);
}

void AppPageKeeper::replace_with_start_page() {
    if (view_ == nullptr) return;
    // Without a page process there is no document whose history entry could be replaced.
    if (process_gone_) {
        load_start_page();
        return;
    }
    std::string script = "location.replace(";
    // Written as a quoted JSON string, which JavaScript reads as a string literal, so a quote in
    // the address cannot end the argument early.
    quenza::json::append_string(script, start_url_);
    script += ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                        nullptr, replacing_, on_replaced, this);
}

void AppPageKeeper::on_replaced(GObject* view, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    // A result that cannot be returned: the document went, replaced.
    if (error == nullptr || g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT)) {
        if (error != nullptr) g_error_free(error);
        return;
    }
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!cancelled) {
        log::info(kTarget, "The document the window left cannot be replaced ({}): the app's page is loaded after it",
                  error->message);
    }
    g_error_free(error);
    // After a cancellation self may be destroyed, so it is touched only behind this check.
    if (!cancelled) static_cast<AppPageKeeper*>(self)->load_start_page();
}

void AppPageKeeper::load_start_page() {
    if (view_ != nullptr) webkit_web_view_load_uri(view_, start_url_.c_str());
}

void AppPageKeeper::show_view(bool shown) {
    if (page_not_shown_ != nullptr) gtk_widget_set_visible(page_not_shown_, !shown);
    if (view_ == nullptr) return;
    gtk_widget_set_visible(GTK_WIDGET(view_), shown);
    // The view lost the keyboard focus while hidden; without this, keys would not reach the page
    // until the user clicked it.
    if (shown) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

}  // namespace corvane::app
