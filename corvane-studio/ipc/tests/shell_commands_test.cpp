// The shell's commands about the primary backend and the minimize-to-tray
// switch, called through the dispatcher against fake sidecars.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "corvane-core/app/app_state.hpp"
#include "corvane-core/platform/processes.hpp"
#include "corvane-ipc/dispatcher.hpp"
#include "fake_app_context.hpp"
#include "quenza-model/json/writer.hpp"
#include "test_json.hpp"
#include "test_support.hpp"

namespace corvane::ipc {
namespace {

using testing::AnswerSlot;
using testing::CapturingLogger;
using testing::FakeSidecar;
using testing::json;

// Drives the backend and tray commands through a Dispatcher and compares their answers as text.
// Each test first puts the port, child process or start result straight into the fixture's app
// state, then calls a command and looks at the answer, the state left behind, the tray updates and
// the log. A status call deals with an exited child before anything else and forgets it; otherwise
// it probes the recorded port. The start phase and failure report are passed on in either case.
constexpr const char* kNotRunning = R"({"running":false,"port":null,"health":null,"start":null,"failure":null})";

// Throws when the program can't be started, which fails the test at once, and otherwise hands the
// child over to the caller.
platform::Child start(std::string program, std::vector<std::string> args) {
    platform::SpawnOptions options;
    options.program = std::move(program);
    options.args = std::move(args);
    auto child = platform::spawn(options);
    if (!child) throw std::runtime_error(child.error());
    return std::move(child).value();
}

class ShellCommandsTest : public ::testing::Test {
protected:
    // The switch is global and not part of the fixture's app, so it is reset before and after each
    // test; a value left over would leak into the next one.
    ShellCommandsTest() : log(CapturingLogger::install()) { MINIMIZE_TO_TRAY.store(false); }
    ~ShellCommandsTest() override { MINIMIZE_TO_TRAY.store(false); }

    Answer call(std::string command, std::string_view args = "{}") {
        AnswerSlot slot;
        dispatcher.invoke({std::move(command), json(args), "main", "corvane://localhost"}, slot.responder());
        return slot.wait();
    }
    // The answer as compact JSON, or "error: {text}".
    std::string text(std::string command, std::string_view args = "{}") {
        const auto answer = call(std::move(command), args);
        return answer.ok() ? quenza::json::to_compact(*answer) : "error: " + answer.error();
    }
    // Keeps the INFO and WARN lines of the shell's own log target, so that tests can compare the
    // exact list without lines from elsewhere.
    std::vector<std::string> shell_lines() const {
        std::vector<std::string> out;
        for (auto& line : log.lines()) {
            if (line.starts_with("INFO corvane_studio_lib ") || line.starts_with("WARN corvane_studio_lib "))
                out.push_back(line);
        }
        return out;
    }

    CapturingLogger& log;
    testing::FakeAppContext app;
    // Declared after app, which it is built on, so it is constructed later and destroyed first.
    Dispatcher dispatcher{app, Capability(CapabilitySettings::for_shell())};
};

// Having no backend is an error for the URL but a plain answer for the status, and the connection
// notice is accepted without touching tray or log.
TEST_F(ShellCommandsTest, WithoutAPortNothingIsRunningAndNothingHappens) {
    EXPECT_EQ(text("get_sidecar_status"), kNotRunning);
    EXPECT_EQ(text("get_api_url"), "error: Sidecar not running");
    EXPECT_EQ(text("notify_sidecar_connected"), "null");
    EXPECT_TRUE(app.tray_updates().empty());
    EXPECT_TRUE(shell_lines().empty());
}

TEST_F(ShellCommandsTest, ApiUrlAndConnectionNoticeUseTheRecordedPort) {
    // No server is started for this number; the URL, the tray text and the log line are all made
    // from the recorded port.
    app.app_state().sidecar_port.set(8765);
    EXPECT_EQ(text("get_api_url"), R"("http://127.0.0.1:8765")");
    EXPECT_EQ(text("notify_sidecar_connected"), "null");
    EXPECT_EQ(app.tray_updates(), (std::vector<testing::FakeAppContext::TrayUpdate>{{"Port 8765", true}}));
    EXPECT_EQ(shell_lines(),
              std::vector<std::string>{"INFO corvane_studio_lib Frontend confirmed sidecar connected on port 8765"});
}

TEST_F(ShellCommandsTest, StatusReadsTheHealthAnswer) {
    struct Case {
        const char* status;
        const char* body;
        bool running;
        const char* health;  // null: none
    };
    // Running takes a 200 answer whose whole body is JSON: "OK" and trailing text both fail. The
    // health word is the "status" member if that is a string, even an empty one. A number, null, a
    // missing member or a body that isn't an object gives "ok".
    const Case cases[] = {
        {"200", R"({"status":"ok","version":"1.0"})", true, "ok"},
        {"200", R"({"status":"degraded"})", true, "degraded"},
        {"200", R"({"status":""})", true, ""},
        {"200", R"({"status":5})", true, "ok"},
        {"200", R"({"status":null})", true, "ok"},
        {"200", R"({"version":"1.0"})", true, "ok"},
        {"200", R"(["healthy","1.0"])", true, "ok"},
        {"200", R"("fine")", true, "ok"},
        {"200", "OK", false, nullptr},
        {"200", R"({"status":"ok"} trailing)", false, nullptr},
        {"200", "", false, nullptr},
        {"503", R"({"status":"ok"})", false, nullptr},
        {"404", "not found", false, nullptr},
    };
    for (const auto& c : cases) {
        auto sidecar = FakeSidecar::start({"--port", "0", "--status", c.status, "--body", c.body});
        app.app_state().sidecar_port.set(sidecar.port());
        // Keeps no health (null) apart from an empty health word, which must come out as "" in
        // quotes.
        const std::string health = c.health ? "\"" + std::string(c.health) + "\"" : "null";
        EXPECT_EQ(text("get_sidecar_status"), std::string(R"({"running":)") + (c.running ? "true" : "false") +
                                                  R"(,"port":)" + std::to_string(sidecar.port()) + R"(,"health":)" +
                                                  health + R"(,"start":null,"failure":null})")
            << c.status << " " << c.body;
    }
}

TEST_F(ShellCommandsTest, StatusOfAPortWhereNothingAnswers) {
    testing::HeldPort held;  // bound, never answering
    const auto port = held.port();
    // Holding the port first yields a number that was free; once released, nothing should be
    // listening there.
    held.release();
    app.app_state().sidecar_port.set(port);
    EXPECT_EQ(text("get_sidecar_status"),
              R"({"running":false,"port":)" + std::to_string(port) + R"(,"health":null,"start":null,"failure":null})");
    // A failed probe doesn't clear the port, unlike an exited child, so a later status call can
    // try it again.
    EXPECT_EQ(app.app_state().sidecar_port.get(), port);
}

TEST_F(ShellCommandsTest, AStillRunningChildIsProbed) {
    auto sidecar = FakeSidecar::start({"--port", "0"});
    auto& state = app.app_state();
    state.sidecar_port.set(sidecar.port());
    // The sleeping process stands in for the backend's process, while the fake sidecar answers on
    // the port; the status needs nothing more than a child that hasn't exited.
    state.sidecar_child.set(start("sleep", {"60"}));
    EXPECT_EQ(text("get_sidecar_status"), R"({"running":true,"port":)" + std::to_string(sidecar.port()) +
                                              R"(,"health":"ok","start":null,"failure":null})");
    EXPECT_TRUE(state.sidecar_child.with([](auto& child) { return child.has_value(); }));
    // Ends the child here, since it would otherwise go on sleeping for up to a minute.
    state.sidecar_child.with([](auto& child) { (void)child->kill(); });
}

TEST_F(ShellCommandsTest, AnExitedChildIsForgottenOnceWithoutAProbe) {
    // A healthy backend on the recorded port: any probe would answer running.
    auto sidecar = FakeSidecar::start({"--port", "0"});
    auto child = start("sh", {"-c", "exit 3"});
    // The exit has to be over before the status call. A child still running would lead to a probe,
    // and the healthy sidecar would answer "running".
    ASSERT_TRUE(child.handle().wait_ended(std::chrono::seconds(30)));
    auto& state = app.app_state();
    state.sidecar_port.set(sidecar.port());
    // The pid is read before the child is moved into the state.
    state.sidecar_pid.set(child.pid());
    state.sidecar_child.set(std::move(child));

    EXPECT_EQ(text("get_sidecar_status"), kNotRunning);
    EXPECT_EQ(shell_lines(),
              std::vector<std::string>{
                  "WARN corvane_studio_lib Sidecar process exited with status exit code: 3 \u2014 clearing port"});
    EXPECT_FALSE(state.sidecar_port.get().has_value());
    EXPECT_FALSE(state.sidecar_pid.get().has_value());
    EXPECT_FALSE(state.sidecar_child.with([](auto& c) { return c.has_value(); }));

    // With the child gone from the state there is no exit to report again: same answer, and still
    // the one log line.
    EXPECT_EQ(text("get_sidecar_status"), kNotRunning);
    EXPECT_EQ(shell_lines().size(), 1u);
    EXPECT_EQ(text("get_api_url"), "error: Sidecar not running");
}

// A page that loads after the backend's start learns how it went: the
// start's phase and, for a failed start, the "sidecar-failed" report.
TEST_F(ShellCommandsTest, StatusCarriesTheStartsPhaseAndItsFailureReport) {
    using Phase = BackendStart::Phase;
    const std::pair<Phase, const char*> phases[] = {
        {Phase::None, "null"},          {Phase::Starting, R"("starting")"},
        {Phase::Ready, R"("ready")"},   {Phase::TimedOut, R"("timeout")"},
        {Phase::Failed, R"("failed")"}, {Phase::Stopped, R"("stopped")"},
    };
    for (const auto& [phase, word] : phases) {
        // No port or child is set, so the phase word is the one part of the answer that changes;
        // Phase::None gives null.
        app.app_state().sidecar_start.set({phase, std::nullopt});
        EXPECT_EQ(text("get_sidecar_status"),
                  std::string(R"({"running":false,"port":null,"health":null,"start":)") + word + R"(,"failure":null})");
    }
    const std::string report =
        R"({"error":"Sidecar binary not found at /app/tarvik","stderrTail":"trouble","logPath":"/h/.corvane/logs/sidecar-stderr.log","recoverySteps":["a","b","c","d"]})";
    // The report comes back just as it was stored, with its members in the same order.
    app.app_state().sidecar_start.set({Phase::Failed, json(report)});
    EXPECT_EQ(text("get_sidecar_status"),
              R"({"running":false,"port":null,"health":null,"start":"failed","failure":)" + report + "}");

    // With a backend that exited: forgotten, and the report comes all the same.
    auto child = start("sh", {"-c", "exit 1"});
    ASSERT_TRUE(child.handle().wait_ended(std::chrono::seconds(30)));
    // This port must not show in the answer: finding the exited child clears it, so "port" is
    // null, while the phase and report set above remain.
    app.app_state().sidecar_port.set(8765);
    app.app_state().sidecar_child.set(std::move(child));
    EXPECT_EQ(text("get_sidecar_status"),
              R"({"running":false,"port":null,"health":null,"start":"failed","failure":)" + report + "}");
}

TEST_F(ShellCommandsTest, MinimizeToTrayRoundTrip) {
    EXPECT_EQ(text("get_minimize_to_tray"), "false");
    // Setting answers null, so the new value is confirmed by a separate read. Neither direction
    // writes a shell line to the log.
    EXPECT_EQ(text("set_minimize_to_tray", R"({"enabled":true})"), "null");
    EXPECT_EQ(text("get_minimize_to_tray"), "true");
    EXPECT_EQ(text("set_minimize_to_tray", R"({"enabled":false})"), "null");
    EXPECT_EQ(text("get_minimize_to_tray"), "false");
    EXPECT_TRUE(shell_lines().empty());
}

}  // namespace
}  // namespace corvane::ipc
