// The dispatcher: exact names, argument decoding, the capability in front of
// every call, and where commands run.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "corvane-core/app/app_state.hpp"
#include "corvane-ipc/command_table.hpp"
#include "corvane-ipc/dispatcher.hpp"
#include "fake_app_context.hpp"
#include "test_json.hpp"
#include "test_support.hpp"

namespace corvane::ipc {
namespace {

using testing::AnswerSlot;
using testing::json;

// Each test gets a fresh fixture, so recorded events, sidecar state and the dispatcher start anew.
// MINIMIZE_TO_TRAY outlives the fixture, which is why it is cleared on both sides: a test that
// leaves it true must not colour the next one.
class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() { MINIMIZE_TO_TRAY.store(false); }
    ~DispatcherTest() override { MINIMIZE_TO_TRAY.store(false); }

    // Sends one call and blocks for its answer, so inline and task commands look the same to a
    // test. The defaults are a window and origin the capability accepts; a test overrides just the
    // one it wants refused.
    Answer call(std::string command, std::string_view args, std::string window = "main",
                std::string origin = "corvane://localhost/index.html") {
        // The responder shares ownership of the slot's state, so an answer that comes after this
        // function has returned still finds it and a second one is still reported.
        AnswerSlot slot;
        dispatcher.invoke({std::move(command), json(args), std::move(window), std::move(origin)}, slot.responder());
        return slot.wait();
    }

    // A success becomes a fixed text, so an unexpected one shows up as a readable mismatch and
    // error() is not asked of an answer that has none.
    static std::string error_of(const Answer& answer) { return answer.ok() ? "<answered ok>" : answer.error(); }

    testing::TempDir tmp;
    testing::FakeAppContext app;
    // Declared after app and tmp because it is built from the one and its log path lambda reads
    // the other; members are destroyed in reverse order.
    Dispatcher dispatcher{app, Capability(CapabilitySettings::for_shell()),
                          [this] { return tmp.path() / "shell.log"; }};
};

TEST_F(DispatcherTest, OnlyExactNamesOfTheTableAreCommands) {
    const char* unknown[] = {
        "not_a_command", "Get_Api_Url", "GET_API_URL", "get_api_url ", " get_api_url", "get_api", "get_api_url_", "",
        // Near misses of the secret commands.
        "store_secrets", "Get_Secret", "get_secret ", "delete_secret_", "get_credential_backends", "migrate_keychain",
        // Near misses of the sidecar commands.
        "cmd_start_Quenza", "cmd_get_opencode_api_url", "start_quenza", "cmd_stop_velmora "};
    for (const char* name : unknown) {
        AnswerSlot slot;
        dispatcher.invoke({name, json("{}"), "main", "corvane://localhost"}, slot.responder());
        // An unknown name is answered before invoke() returns. Asserting that first keeps wait()
        // from blocking for good if no answer was given.
        ASSERT_TRUE(slot.ready()) << name;
        // The name is echoed unchanged, spaces included; the empty name therefore gives two spaces
        // between "command" and "not found".
        EXPECT_EQ(error_of(slot.wait()), "command " + std::string(name) + " not found");
    }
    // Every row is reachable: names are unique, and a framework service the
    // table serves is one the capability lists.
    std::set<std::string_view> names;
    for (const Command& command : command_table()) {
        EXPECT_TRUE(names.insert(command.name).second) << command.name;
        if (command.name.starts_with("plugin:")) {
            EXPECT_TRUE(service_listed(command.name)) << command.name;
        }
    }
    for (const char* name : {"cmd_start_velmora", "cmd_stop_velmora", "cmd_get_velmora_status",
                             "cmd_get_velmora_api_url", "cmd_start_quenza", "cmd_stop_quenza", "cmd_get_quenza_status",
                             "cmd_get_quenza_api_url", "cmd_start_opencode", "cmd_stop_opencode",
                             "cmd_get_opencode_status", "get_credential_backend", "migrate_keychain_to_file"}) {
        // These rows are only looked up, not invoked, so no sidecar starts and no keychain is
        // touched. ASSERT stops the test before a null row is dereferenced.
        const Command* command = find_command(name);
        ASSERT_NE(command, nullptr) << name;
        EXPECT_EQ(command->runs, Runs::Task) << name;
        EXPECT_TRUE(command->params.empty()) << name;
    }
}

TEST_F(DispatcherTest, ArgumentErrorsNameCommandAndKey) {
    struct Case {
        const char* command;
        const char* args;
        std::string error;
    };
    // Null in place of the whole arguments counts as no members, so the required key is reported
    // missing, while an array is refused outright. A key that is present with null is a wrong
    // type, not a missing key. Nothing is converted: 1 is no boolean, and 2.0 is no u64 although
    // it is whole. A negative integer has the right type, so it is reported as an invalid value.
    const Case cases[] = {
        {"set_minimize_to_tray", "{}", "command set_minimize_to_tray missing required key enabled"},
        {"set_minimize_to_tray", R"({"Enabled":true})", "command set_minimize_to_tray missing required key enabled"},
        {"set_minimize_to_tray", R"({"enabled":"yes"})",
         "invalid args `enabled` for command `set_minimize_to_tray`: invalid type: string \"yes\", expected a boolean"},
        {"set_minimize_to_tray", R"({"enabled":1})",
         "invalid args `enabled` for command `set_minimize_to_tray`: invalid type: integer `1`, expected a boolean"},
        {"set_minimize_to_tray", R"({"enabled":null})",
         "invalid args `enabled` for command `set_minimize_to_tray`: invalid type: null, expected a boolean"},
        {"get_shell_logs", "{}", "command get_shell_logs missing required key lines"},
        {"get_shell_logs", "null", "command get_shell_logs missing required key lines"},
        {"get_shell_logs", R"({"lines":-1})",
         "invalid args `lines` for command `get_shell_logs`: invalid value: integer `-1`, expected u64"},
        {"get_shell_logs", R"({"lines":1.5})",
         "invalid args `lines` for command `get_shell_logs`: invalid type: floating point `1.5`, expected u64"},
        {"get_shell_logs", R"({"lines":2.0})",
         "invalid args `lines` for command `get_shell_logs`: invalid type: floating point `2.0`, expected u64"},
        {"get_shell_logs", R"({"lines":"10"})",
         "invalid args `lines` for command `get_shell_logs`: invalid type: string \"10\", expected u64"},
        {"get_shell_logs", R"({"lines":[1]})",
         "invalid args `lines` for command `get_shell_logs`: invalid type: sequence, expected u64"},
        {"get_shell_logs", "[10]", "invalid args for command `get_shell_logs`: the arguments must be a JSON object"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(call(c.command, c.args)), c.error) << c.command << " " << c.args;
}

TEST_F(DispatcherTest, ARefusedOrMisdecodedCallChangesNothing) {
    // Starts from true because all three calls below ask for false or "false": one that slipped
    // through would flip the flag and fail the last check.
    MINIMIZE_TO_TRAY.store(true);
    // "invalid args " is 13 characters long. The prefix is enough here, since the full texts are
    // compared in the test of argument errors.
    EXPECT_EQ(error_of(call("set_minimize_to_tray", R"({"enabled":"false"})")).substr(0, 13), "invalid args ");
    // The arguments are valid from here on, so the refusal can only come from the window, and in
    // the next call only from the origin.
    EXPECT_EQ(error_of(call("set_minimize_to_tray", R"({"enabled":false})", "devtools")),
              "IPC refused: window devtools may not call commands");
    EXPECT_EQ(error_of(call("set_minimize_to_tray", R"({"enabled":false})", "main", "https://evil.example")),
              "IPC refused: the page's origin may not call commands");
    EXPECT_TRUE(MINIMIZE_TO_TRAY.load());
}

TEST_F(DispatcherTest, MembersACommandDoesNotTakeAreIgnored) {
    // "Enabled":false sits beside "enabled":true to show that the differently cased key neither
    // replaces nor overrides the real one.
    const auto set = call("set_minimize_to_tray", R"({"enabled":true,"lines":"x","Enabled":false,"extra":{"a":[1]}})");
    ASSERT_TRUE(set.ok()) << set.error();
    EXPECT_TRUE(set->is_null());
    EXPECT_TRUE(MINIMIZE_TO_TRAY.load());
    const auto url = call("get_api_url", R"({"port":1234})");
    // No sidecar port is set in this test, so the port passed by the caller must not turn into a
    // URL.
    EXPECT_EQ(error_of(url), "Sidecar not running");
}

TEST_F(DispatcherTest, InlineCommandsAnswerBeforeInvokeReturnsAndTasksOnTheRuntime) {
    // Without a port get_api_url would answer "Sidecar not running" and fail the ok() check below.
    app.app_state().sidecar_port.set(8765);
    for (const char* inline_command : {"get_api_url", "get_shell_logs"}) {
        AnswerSlot slot;
        dispatcher.invoke({inline_command, json(R"({"lines":1})"), "main", "corvane://localhost"}, slot.responder());
        // Readiness has to be read before wait(), which would block until a late answer came and
        // also uses up the future.
        EXPECT_TRUE(slot.ready()) << inline_command;
        EXPECT_TRUE(slot.wait().ok()) << inline_command;
    }

    const auto caller = std::this_thread::get_id();
    for (const char* task_command : {"get_minimize_to_tray", "set_minimize_to_tray", "notify_sidecar_connected"}) {
        std::promise<std::thread::id> answered_on;
        dispatcher.invoke({task_command, json(R"({"enabled":true})"), "main", "corvane://localhost"},
                          [&](Answer answer) {
                              EXPECT_TRUE(answer.ok()) << task_command;
                              answered_on.set_value(std::this_thread::get_id());
                          });
        // The callback records the thread it runs on; an id other than the caller's shows that the
        // command left the calling thread. get() blocks until that answer has come.
        EXPECT_NE(answered_on.get_future().get(), caller) << task_command;
    }
}

TEST_F(DispatcherTest, ServicesAreCheckedThenServedOrRefusedAsUnsupported) {
    // Native menus, tray icons and images of the page are not built on this platform.
    for (const char* name :
         {"plugin:menu|new", "plugin:tray|new", "plugin:image|from_bytes", "plugin:notification|batch"}) {
        // This text differs from the capability's refusal that plugin:fs|remove gets below, so
        // these names were let through and then found to have no implementation.
        EXPECT_EQ(error_of(call(name, "{}")), "command " + std::string(name) + " is not supported on this platform");
    }
    // Without a window (this test has none) the desktop services say what they lack.
    EXPECT_EQ(error_of(call("plugin:dialog|ask", R"({"message":"x"})")),
              "command plugin:dialog|ask needs the application window");
    EXPECT_EQ(error_of(call("plugin:fs|exists", R"({"path":"relative"})")),
              "command plugin:fs|exists not allowed: path relative is not absolute");
    // The path is absolute here, so it is the command itself that is refused, not its path as in
    // the call above.
    EXPECT_EQ(error_of(call("plugin:fs|remove", R"({"path":"/"})")),
              "command plugin:fs|remove not allowed by the window's capability");
}

TEST_F(DispatcherTest, ThePageSendsEventsThroughTheEventService) {
    EXPECT_TRUE(call("plugin:event|emit", R"({"event":"refresh","payload":{"n":1}})").ok());
    EXPECT_TRUE(call("plugin:event|emit", R"({"event":"no-payload"})").ok());
    EXPECT_TRUE(call("plugin:event|emit_to", R"({"target":"main","event":"app:ping","payload":[1]})").ok());
    // call() waits for each answer, so the three events are recorded in the order sent. A missing
    // payload is sent as null, and "*" stands for all windows where emit_to gives its target.
    EXPECT_EQ(app.events(),
              (std::vector<std::string>{"* refresh {\"n\":1}", "* no-payload null", "main app:ping [1]"}));

    // Both the space and the '!' fall outside the allowed characters.
    EXPECT_EQ(error_of(call("plugin:event|emit", R"({"event":"bad name!"})")),
              "invalid args `event` for command `plugin:event|emit`: event names hold only letters, digits, '-', "
              "'/', ':' and '_'");
    EXPECT_EQ(error_of(call("plugin:event|emit", R"({"payload":1})")),
              "command plugin:event|emit missing required key event");
    // Judged by the capability like every service: another origin gets nothing.
    EXPECT_EQ(error_of(call("plugin:event|emit", R"({"event":"x"})", "main", "https://example.com/")),
              "IPC refused: the page's origin may not call commands");
    // Still the three events from above: none of the refused calls emitted anything.
    EXPECT_EQ(app.events().size(), 3u);
}

TEST_F(DispatcherTest, ConcurrentTaskCallsAreEachAnsweredOnce) {
    constexpr int kCalls = 64;
    // One slot per call, because a slot's promise can be fulfilled only once.
    std::vector<AnswerSlot> slots(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        const bool enabled = i % 2 == 0;
        // The pattern repeats every four calls: 0 sets true, 1 sets false, 2 and 3 read. That
        // makes 32 writes mixed with 32 reads. The flag's final value depends on scheduling, so
        // only the answers are checked.
        dispatcher.invoke(
            {i % 4 < 2 ? "set_minimize_to_tray" : "get_minimize_to_tray",
             json(enabled ? R"({"enabled":true})" : R"({"enabled":false})"), "main", "corvane://localhost"},
            slots[i].responder());
    }
    for (auto& slot : slots) EXPECT_TRUE(slot.wait().ok());
}

}  // namespace
}  // namespace corvane::ipc
