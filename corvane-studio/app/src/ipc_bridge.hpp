#pragma once
// The page's way to the shell's commands: the bridge world's script message
// channel (see bridge_script.hpp). Each call is checked (window, origin of
// the document that made it, capability) and dispatched by the IPC library;
// the answer goes back through the channel's reply, which WebKit delivers to
// the posting document only, and drops once that document is gone. UI
// thread, apart from the answers, which may come from any thread.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "corvane-core/app/app_context.hpp"
#include "corvane-ipc/dispatcher.hpp"

namespace corvane::app {

class IpcBridge {
public:
    //! Injects the page-side API into every top-level document loaded with
    //! `content` and listens on its channel. Only the embedded files' pages
    //! get commands run, or, in development mode, the development server's.
    IpcBridge(ipc::AppContext& app, WebKitUserContentManager* content, std::optional<std::string> dev_server_origin);
    IpcBridge(const IpcBridge&) = delete;
    IpcBridge& operator=(const IpcBridge&) = delete;

    ~IpcBridge();

    //! The view whose page is the caller (window "main").
    void attach(WebKitWebView* view);

private:
    static gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
    static void on_stray(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);

    WebKitUserContentManager* content_ = nullptr;
    ipc::Dispatcher dispatcher_;
    WebKitWebView* view_ = nullptr;
    bool stray_logged_ = false;  // once per page load
};

}  // namespace corvane::app
