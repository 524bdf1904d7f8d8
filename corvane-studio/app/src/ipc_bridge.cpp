#include "ipc_bridge.hpp"

#include <optional>
#include <string>

#include "bridge_script.hpp"
#include "corvane-core/app/app_config.hpp"
#include "quenza-model/json/reader.hpp"
#include "quenza-model/json/writer.hpp"
#include "ui_thread.hpp"

namespace corvane::app {
namespace {

struct Message {
    std::uint64_t id = 0;
    std::string command;
    quenza::json::Value args;
};

// {"id": n, "cmd": name, "args": {...}}; args may be absent.
std::optional<Message> read_message(const std::string& text) {
    quenza::json::Reader reader(text);
    quenza::json::Value message;
    if (!reader.value(message) || !reader.finish() || !message.is_object()) return std::nullopt;
    const quenza::json::Value* id = message.find("id");
    const quenza::json::Value* cmd = message.find("cmd");
    if (id == nullptr || id->kind() != quenza::json::Kind::U64 || cmd == nullptr || !cmd->is_string()) {
        return std::nullopt;
    }
    Message out;
    out.id = id->as_u64();
    out.command = std::string(cmd->as_string());
    const quenza::json::Value* args = message.find("args");
    out.args = args != nullptr ? *args : quenza::json::Value::object({});
    return out;
}

std::string answer_script(std::uint64_t id, const ipc::Answer& answer) {
    std::string script = "window.__corvane_answer && window.__corvane_answer(";
    quenza::json::append_u64(script, id);
    if (answer) {
        script += ",true,";
        quenza::json::write_compact(script, answer.value());
    } else {
        script += ",false,";
        quenza::json::append_string(script, answer.error());
    }
    script += ");";
    return script;
}

}  // namespace

IpcBridge::IpcBridge(ipc::AppContext& app, WebKitUserContentManager* content,
                     std::optional<std::string> dev_server_origin)
    : dispatcher_(app, ipc::Capability(ipc::CapabilitySettings::for_shell(std::move(dev_server_origin)))) {
    const std::string script(bridge_script());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    const std::string channel(kBridgeChannel);
    webkit_user_content_manager_register_script_message_handler(content, channel.c_str());
    const std::string signal = "script-message-received::" + channel;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
}

void IpcBridge::attach(WebKitWebView* view) {
    view_ = view;
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

IpcBridge::~IpcBridge() {
    if (view_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void IpcBridge::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    static_cast<IpcBridge*>(self)->handle(webkit_javascript_result_get_js_value(result));
}

std::string IpcBridge::page_url() const {
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    return uri != nullptr ? uri : "";
}

void IpcBridge::handle(JSCValue* value) {
    if (view_ == nullptr || !jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    auto message = read_message(text);
    g_free(text);
    if (!message) return;  // not a call of the bridge script: nobody to answer

    ipc::Call call;
    call.command = std::move(message->command);
    call.args = std::move(message->args);
    call.window = std::string(config::kMainWindowLabel);
    call.origin = page_url();
    // The answer goes to the page that asked: when another page has been
    // loaded since, it is dropped.
    const std::string asked_from = call.origin;
    const std::uint64_t id = message->id;
    dispatcher_.invoke(std::move(call), [this, id, asked_from](ipc::Answer answer) {
        post_to_ui([this, id, asked_from, script = answer_script(id, answer)] {
            if (view_ == nullptr || page_url() != asked_from) return;
            webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        });
    });
}

}  // namespace corvane::app
