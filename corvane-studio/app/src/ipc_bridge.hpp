#pragma once
// The page's way to the shell's commands: a script message channel. Each call
// is checked (window, origin, capability) and dispatched by the IPC library;
// the answer goes back to the page's promise through a script run on the UI
// thread. UI thread, apart from the answers, which may come from any thread.

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "corvane-core/app/app_context.hpp"
#include "corvane-ipc/dispatcher.hpp"

namespace corvane::app {

class IpcBridge {
public:
    //! Injects the page-side API into every top-level document loaded with
    //! `content` and listens on its channel. Only the embedded files' pages
    //! get answers, or, in development mode, the development server's.
    IpcBridge(ipc::AppContext& app, WebKitUserContentManager* content, std::optional<std::string> dev_server_origin);
    IpcBridge(const IpcBridge&) = delete;
    IpcBridge& operator=(const IpcBridge&) = delete;

    ~IpcBridge();

    //! The view whose page is the caller (window "main").
    void attach(WebKitWebView* view);

private:
    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    void handle(JSCValue* value);
    std::string page_url() const;

    ipc::Dispatcher dispatcher_;
    WebKitWebView* view_ = nullptr;
};

}  // namespace corvane::app
