#include "ipc_bridge.hpp"

#include <optional>
#include <string>

#include "bridge_call.hpp"
#include "bridge_script.hpp"
#include "corvane-core/app/app_config.hpp"
#include "corvane-core/log/log.hpp"
#include "corvane-ipc/errors.hpp"
#include "corvane-ipc/page_resources.hpp"
#include "quenza-model/json/writer.hpp"
#include "ui_thread.hpp"
#include "user_script.hpp"

namespace corvane::app {
namespace {

// {"ok":true,"value":...} or {"ok":false,"error":"..."}
std::string answer_json(const ipc::Answer& answer) {
    std::string json;
    if (answer) {
        json = "{\"ok\":true,\"value\":";
        quenza::json::write_compact(json, answer.value());
    } else {
        json = "{\"ok\":false,\"error\":";
        quenza::json::append_string(json, answer.error());
    }
    json += "}";
    return json;
}

// Hands the answer to the reply on the UI thread and lets go of both.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json) {
    JSCValue* value = jsc_value_new_from_json(context, json.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
}

}  // namespace

IpcBridge::IpcBridge(ipc::AppContext& app, WebKitUserContentManager* content,
                     std::optional<std::string> dev_server_origin, const DocumentPolicy& documents)
    : content_(content),
      documents_(documents),
      dispatcher_(app, ipc::Capability(ipc::CapabilitySettings::for_shell(std::move(dev_server_origin)))) {
    add_document_start_script(content, std::string(page_api_script()), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    add_document_start_script(content, channel_script(documents_), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, kBridgeWorld);

    const std::string channel(kBridgeChannel);
    g_signal_connect(content, ("script-message-with-reply-received::" + channel).c_str(), G_CALLBACK(on_call), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), kBridgeWorld);
    // The page's own world (and so every frame) sees a channel of the same
    // name that runs nothing: what arrives there did not come through the
    // bridge, and is only logged.
    g_signal_connect(content, ("script-message-received::" + channel).c_str(), G_CALLBACK(on_stray), this);
    webkit_user_content_manager_register_script_message_handler(content, channel.c_str());
}

void IpcBridge::attach(WebKitWebView* view) {
    view_ = view;
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_ended), this);
}

IpcBridge::~IpcBridge() {
    g_signal_handlers_disconnect_by_data(content_, this);
    if (view_ != nullptr) {
        g_signal_handlers_disconnect_by_data(view_, this);
        g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    }
}

gboolean IpcBridge::on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
    static_cast<IpcBridge*>(self)->handle(value, reply);
    return TRUE;
}

void IpcBridge::on_stray(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
    auto* bridge = static_cast<IpcBridge*>(self);
    if (bridge->stray_logged_) return;
    bridge->stray_logged_ = true;
    log::warn(log::target::kApp,
              "Ignored a command call from outside the page's bridge (a frame or a script posting raw messages); "
              "further ones are not logged until the next page load");
}

void IpcBridge::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* bridge = static_cast<IpcBridge*>(self);
    bridge->stray_logged_ = false;
    // The document before is gone, and with it all it opened. A page process
    // hands a document's messages over in order with its commit, so what comes
    // from now on is this document's; a document that is not the app's makes
    // no calls, and one that still arrives is from an app document that is
    // gone (its page process may have been another one).
    const ipc::DocumentId document = ipc::page_resources().next_document();
    const char* uri = webkit_web_view_get_uri(view);
    bridge->document_ = bridge->documents_.is_app_document(uri != nullptr ? uri : "")
                            ? std::optional<ipc::DocumentId>(document)
                            : std::nullopt;
}

// A page process that ends takes its document with it, whether or not a new
// one comes (AppPageKeeper may give up bringing the app's page back).
void IpcBridge::on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    ipc::page_resources().next_document();
    static_cast<IpcBridge*>(self)->document_.reset();
}

void IpcBridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    auto read = read_bridge_call(value, documents_);
    if (!read && read.error() == CallProblem::ForeignDocument) {
        send_reply(reply, context, answer_json(quenza::make_err(ipc::errors::origin_refused())));
        return;
    }
    if (view_ == nullptr || !read) {
        send_reply(reply, context, answer_json(quenza::make_err(std::string("the call cannot be read"))));
        return;
    }
    if (!document_) {
        send_reply(reply, context, answer_json(quenza::make_err(ipc::errors::document_gone())));
        return;
    }

    ipc::Call call;
    call.command = std::move(read->command);
    call.args = std::move(read->args);
    call.window = std::string(config::kMainWindowLabel);
    // The address of the document that made the call, as its own script
    // world reads it: the view's address may already be the next page's.
    call.origin = std::move(read->url);
    dispatcher_.invoke(std::move(call), *document_, [reply, context](ipc::Answer answer) {
        post_to_ui([reply, context, json = answer_json(answer)] { send_reply(reply, context, json); });
    });
}

}  // namespace corvane::app
