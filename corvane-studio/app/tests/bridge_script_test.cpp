// The bridge world's script in a JavaScript engine of its own, in a stand-in
// window: each document decides by its own address whether it gets the
// shell's events and whether its calls carry their text to the shell.
#include "bridge_script.hpp"

#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <string>

#include "quenza-model/json/value.hpp"
#include "quenza-model/json/writer.hpp"

namespace corvane::app {
namespace {

// A window with a location, the shell's channel (which records what is
// posted to it and answers every message), MessageChannel ports that deliver
// at once, and window.postMessage, which hands the relay's port to the page side.
constexpr const char* kWindow = R"JS(
var posted = [];
var delivered = [];
var pageSide = null;
globalThis.window = globalThis;
globalThis.webkit = { messageHandlers: { corvane: { postMessage(m) {
  posted.push(m);
  return Promise.resolve({ ok: true, value: 'answered' });
} } } };
class Port {
  postMessage(data) { if (this.other.onmessage) this.other.onmessage({ data }); }
}
globalThis.MessageChannel = class {
  constructor() {
    this.port1 = new Port(); this.port2 = new Port();
    this.port1.other = this.port2; this.port2.other = this.port1;
  }
};
globalThis.postMessage = (data, target, ports) => {
  pageSide = ports[0];
  pageSide.onmessage = (m) => delivered.push(m.data);
};
)JS";

// After the script: one call from the page side, one event from the shell.
constexpr const char* kUse = R"JS(
pageSide.postMessage({ id: 1, call: '{"cmd":"get_minimize_to_tray","args":{}}' });
window.__corvane_emit('navigate', '/settings');
)JS";

constexpr const char* kReport = R"JS(
JSON.stringify({
  posted: posted.map((m) => ({ url: m.url, call: 'call' in m ? m.call : null })),
  events: delivered.filter((d) => 'event' in d),
  answers: delivered.filter((d) => 'id' in d).map((d) => d.id),
})
)JS";

std::string evaluate(JSCContext* context, const std::string& code) {
    g_autoptr(JSCValue) value = jsc_context_evaluate(context, code.c_str(), static_cast<gssize>(code.size()));
    JSCException* exception = jsc_context_get_exception(context);
    std::string out;
    if (exception != nullptr) {
        out = std::string("exception: ") + jsc_exception_get_message(exception);
    } else {
        g_autofree char* text = jsc_value_to_string(value);
        out = text;
    }
    return out;
}

// What reached the shell and the page side, for a document at `href`.
std::string run_document(const DocumentPolicy& documents, const std::string& protocol, const std::string& host,
                         const std::string& href) {
    g_autoptr(JSCContext) context = jsc_context_new();
    quenza::json::Value location = quenza::json::Value::object({});
    location.set("protocol", quenza::json::Value::string(protocol));
    location.set("host", quenza::json::Value::string(host));
    location.set("href", quenza::json::Value::string(href));
    std::string script = kWindow;
    script += "globalThis.location = ";
    quenza::json::write_compact(script, location);
    script += ";\n";
    script += channel_script(documents);
    script += kUse;
    std::string report = evaluate(context, script);
    if (!report.starts_with("exception")) report = evaluate(context, kReport);
    return report;
}

std::string expected(const std::string& href, bool own) {
    const std::string call = R"({\"cmd\":\"get_minimize_to_tray\",\"args\":{}})";
    return R"({"posted":[{"url":")" + href + R"(","call":)" + (own ? "\"" + call + "\"" : std::string("null")) +
           R"(}],"events":)" + (own ? R"([{"event":"navigate","payload":"/settings"}])" : "[]") + R"(,"answers":[1]})";
}

TEST(BridgeScript, OnlyTheAppsDocumentsGetEventsAndSendCallText) {
    const DocumentPolicy embedded({"corvane://localhost"});
    const DocumentPolicy dev({"http://localhost:1420"});
    struct Case {
        const DocumentPolicy& documents;
        const char* protocol;
        const char* host;
        const char* href;
        bool own;
    };
    const Case cases[] = {
        {embedded, "corvane:", "localhost", "corvane://localhost/index.html", true},
        {embedded, "http:", "127.0.0.1:9999", "http://127.0.0.1:9999/away.html", false},
        {embedded, "corvane:", "localhost.evil", "corvane://localhost.evil/index.html", false},
        {embedded, "about:", "", "about:blank", false},
        {embedded, "blob:", "", "blob:corvane://localhost/6a09c43c", false},
        {dev, "http:", "localhost:1420", "http://localhost:1420/settings?tab=2", true},
        {dev, "http:", "127.0.0.1:1420", "http://127.0.0.1:1420/", false},
        {dev, "https:", "localhost:1420", "https://localhost:1420/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_document(c.documents, c.protocol, c.host, c.href), expected(c.href, c.own)) << c.href;
    }
}

TEST(BridgeScript, TheDefaultPortIsPartOfNoOrigin) {
    const DocumentPolicy documents({"http://localhost:80"});
    EXPECT_EQ(run_document(documents, "http:", "localhost", "http://localhost/"), expected("http://localhost/", true));
}

}  // namespace
}  // namespace corvane::app
