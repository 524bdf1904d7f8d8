// A call as the bridge world posts it, read in the shell: the calling
// document's address first; the text of a call from another origin is never
// read.
#include "bridge_call.hpp"

#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <string>

#include "quenza-model/json/writer.hpp"

namespace corvane::app {
namespace {

const DocumentPolicy kDocuments({"corvane://localhost"});

class BridgeCallTest : public ::testing::Test {
protected:
    BridgeCallTest() : context_(jsc_context_new()) {}
    ~BridgeCallTest() override { g_object_unref(context_); }

    // A message whose "call" is a getter that notes each read.
    JSCValue* message(const std::string& members) {
        const std::string code = "globalThis.callRead = false; ({" + members + "})";
        return jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
    }
    bool call_read() {
        g_autoptr(JSCValue) read = jsc_context_evaluate(context_, "callRead", -1);
        return jsc_value_to_boolean(read);
    }

    JSCContext* context_;
};

TEST_F(BridgeCallTest, AnAppDocumentsCallIsRead) {
    g_autoptr(JSCValue) value = message(R"(url: 'corvane://localhost/index.html?x#y',
        get call() { callRead = true; return '{"cmd":"get_shell_logs","args":{"lines":5}}'; })");
    auto call = read_bridge_call(value, kDocuments);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->url, "corvane://localhost/index.html?x#y");
    EXPECT_EQ(call->command, "get_shell_logs");
    std::string args;
    quenza::json::write_compact(args, call->args);
    EXPECT_EQ(args, R"({"lines":5})");
    EXPECT_TRUE(call_read());
}

TEST_F(BridgeCallTest, AForeignDocumentIsRefusedBeforeItsCallIsRead) {
    for (const char* url : {"http://127.0.0.1:9999/away.html", "about:blank", "blob:corvane://localhost/1"}) {
        g_autoptr(JSCValue) value = message(std::string("url: '") + url +
                                            "', get call() { callRead = true; return 'x'.repeat(40 * 1024 * 1024); }");
        auto call = read_bridge_call(value, kDocuments);
        ASSERT_FALSE(call) << url;
        EXPECT_EQ(call.error(), CallProblem::ForeignDocument) << url;
        EXPECT_FALSE(call_read()) << url;
    }
}

TEST_F(BridgeCallTest, WhatIsNotTheBridgesFormIsUnreadable) {
    const char* cases[] = {
        "call: '{\"cmd\":\"get_api_url\"}'",                              // no address
        "url: 42, call: '{\"cmd\":\"get_api_url\"}'",                     // not a text
        "url: 'corvane://localhost/'",                                    // no call
        "url: 'corvane://localhost/', call: '{\"cmd\":'",                 // not JSON
        "url: 'corvane://localhost/', call: '[\"get_api_url\"]'",         // not an object
        "url: 'corvane://localhost/', call: '{\"cmd\":7}'",               // no name
        "url: 'corvane://localhost/', call: '{\"cmd\":\"a\"} trailing'",  // more than one value
    };
    for (const char* members : cases) {
        g_autoptr(JSCValue) value = message(members);
        auto call = read_bridge_call(value, kDocuments);
        ASSERT_FALSE(call) << members;
        EXPECT_EQ(call.error(), CallProblem::Unreadable) << members;
    }
    g_autoptr(JSCValue) text = jsc_value_new_string(context_, "corvane://localhost/");
    EXPECT_FALSE(read_bridge_call(text, kDocuments));
}

TEST_F(BridgeCallTest, ACallWithoutArgumentsHasAnEmptyObject) {
    g_autoptr(JSCValue) value = message("url: 'corvane://localhost/', call: '{\"cmd\":\"get_api_url\"}'");
    auto call = read_bridge_call(value, kDocuments);
    ASSERT_TRUE(call);
    EXPECT_TRUE(call->args.is_object());
    EXPECT_TRUE(call->args.as_object().empty());
}

}  // namespace
}  // namespace corvane::app
