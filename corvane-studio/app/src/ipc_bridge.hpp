#pragma once
// The page's way to the shell's commands: the bridge world's script message
// channel (see bridge_script.hpp). Each call is checked (the origin of the
// document that made it, before its text is read; then window and
// capability) and dispatched by the IPC library;
// the answer goes back through the channel's reply, which WebKit delivers to
// the posting document only, and drops once that document is gone. A call
// counts for the document the main frame committed last (the bridge numbers
// them, see corvane-ipc/page_resources.hpp): what the document before opened
// through the commands is released at that commit. UI thread, apart from the
// answers, which may come from any thread.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "corvane-core/app/app_context.hpp"
#include "corvane-ipc/dispatcher.hpp"
#include "corvane-ipc/page_resources.hpp"
#include "document_policy.hpp"

namespace corvane::app {

class IpcBridge {
public:
    //! Injects the page-side API into every top-level document loaded with
    //! `content` and listens on its channel. Only the app's documents
    //! (`documents`, which must outlive the bridge: the embedded files' pages,
    //! or, in development mode, the development server's) get commands run
    //! and events.
    IpcBridge(ipc::AppContext& app, WebKitUserContentManager* content, std::optional<std::string> dev_server_origin,
              const DocumentPolicy& documents);
    IpcBridge(const IpcBridge&) = delete;
    IpcBridge& operator=(const IpcBridge&) = delete;

    ~IpcBridge();

    //! The view whose page is the caller (window "main").
    void attach(WebKitWebView* view);

private:
    static gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
    static void on_stray(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);

    WebKitUserContentManager* content_ = nullptr;
    const DocumentPolicy& documents_;
    ipc::Dispatcher dispatcher_;
    WebKitWebView* view_ = nullptr;
    bool stray_logged_ = false;  // once per page load
    //! The document whose calls run now: none before the first commit, while
    //! the main frame shows a document that is not the app's, and once the
    //! page's process has ended.
    std::optional<ipc::DocumentId> document_;
};

}  // namespace corvane::app
