/*
 * Drives the task that starts the primary backend, using shell scripts named `tarvik` that mostly
 * turn into a fake server, and checks the traces a start leaves: events, tray updates, the shared
 * app state, the log and the captured error output. The outcomes covered are ready, already
 * running, missing binary, slow, exited early and stopped by a quit. Most tests run the task to
 * its end before looking. Those that must step in during the health wait spawn it with a future
 * and synchronize through the app state. The last test covers `read_tail`, which supplies the
 * output quoted in failure reports.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "corvane-sidecars/primary.hpp"
#include "corvane-sidecars/shutdown.hpp"
#include "fake_app_context.hpp"
#include "quenza-model/json/writer.hpp"
#include "sidecar_test_support.hpp"

namespace corvane::sidecars {
namespace {

namespace fs = std::filesystem;
using testing::run;

// Keeps the events that begin with the prefix, so "* sidecar-ready 4100" stays and "*
// preflight-check ..." is dropped. Calling `rfind` with position 0 tests the start of the string
// alone.
std::vector<std::string> sidecar_events(const std::vector<std::string>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (e.rfind("* sidecar-", 0) == 0) out.push_back(e);
    }
    return out;
}

class PrimaryTest : public ::testing::Test {
protected:
    void SetUp() override { logger = &testing::CapturingLogger::install(); }
    // Several tests end with a live backend. Taking the child out of the state before killing it
    // leaves nothing behind there; when a test has already taken it, this does nothing.
    void TearDown() override {
        if (auto child = app.app_state().sidecar_child.take()) (void)child->kill();
    }

    testing::TempDir home;
    testing::TempDir app_dir;
    testing::ScopedEnv home_env{"HOME", home.path().string()};
    // An inherited CORVANE_PORT would override `default_port` and break the expected port numbers,
    // so the fixture clears it.
    testing::ScopedEnv port_env{"CORVANE_PORT", std::nullopt};
    testing::FakeAppContext app;
    testing::CapturingLogger* logger = nullptr;
    // Up to 3 s of probes: time enough for a fake backend to come up on a loaded machine.
    static constexpr std::uint32_t kAttempts = 10;
    // Probes are 300 ms apart, so 10 attempts make up the 3 s. Tests that need a longer wait
    // change `options.health` before they start the task.
    PrimaryOptions options{std::nullopt, app_dir.path(), testing::free_port(), {"/health", 2, 300, kAttempts}};
};

TEST_F(PrimaryTest, ReadyWithTheChildsPortAndItsErrorOutputCaptured) {
    // The line goes to the error output before `exec` replaces the shell. Because of `exec`, the
    // process that was spawned is the server itself and not a shell waiting for it, so the
    // recorded PID is the server's.
    testing::write_script(app_dir.path(), "tarvik",
                          fmt::format("echo \"starting on $CORVANE_PORT\" >&2\nexec {} --port \"$CORVANE_PORT\"",
                                      testing::fake_program()));
    const std::uint16_t port = options.default_port;
    run(app.runtime(), primary_sidecar_task(app, options));
    // One progress event per probe until the backend answers (how many depends
    // on the machine's load), then ready.
    const auto events = sidecar_events(app.events());
    ASSERT_GE(events.size(), 2u);
    // Covers every event but the last. Attempts are numbered from 1, so event 0 must carry attempt
    // 1.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i],
                  fmt::format(R"(* sidecar-progress {{"attempt":{},"maxAttempts":{},"phase":"health-check"}})", i + 1,
                              kAttempts));
    }
    EXPECT_EQ(events.back(), fmt::format("* sidecar-ready {}", port));
    // The flag beside the text turns true only with the port, once the backend is ready.
    EXPECT_EQ(app.tray_updates(), (std::vector<testing::FakeAppContext::TrayUpdate>{
                                      {"Starting...", false}, {fmt::format("Port {}", port), true}}));
    EXPECT_EQ(app.app_state().sidecar_start.get().phase, BackendStart::Phase::Ready);
    EXPECT_EQ(app.app_state().sidecar_port.get(), port);
    EXPECT_TRUE(app.app_state().sidecar_pid.get().has_value());
    // The script's `echo` ended the line with a newline, which the tail leaves out.
    EXPECT_EQ(read_tail(home.path() / ".corvane" / "logs" / "sidecar-stderr.log"), fmt::format("starting on {}", port));
    EXPECT_EQ(logger->matching("Sidecar process PID").size(), 1u);
}

TEST_F(PrimaryTest, AlreadyRunningStartsNothing) {
    // A recorded port is what marks the backend as running; no process is needed. No script is
    // written either, so an attempted start would show up as a failure event.
    app.app_state().sidecar_port.set(options.default_port);
    run(app.runtime(), primary_sidecar_task(app, options));
    EXPECT_TRUE(sidecar_events(app.events()).empty());
    EXPECT_EQ(
        logger
            ->matching(fmt::format("start_sidecar called but sidecar already running on port {}", options.default_port))
            .size(),
        1u);
}

TEST_F(PrimaryTest, AMissingExecutableIsReportedWithThePreviousTailAndRecoverySteps) {
    const fs::path capture = home.path() / ".corvane" / "logs" / "sidecar-stderr.log";
    fs::create_directories(capture.parent_path());
    {
        // The inner scope closes the stream, which flushes all 45 lines to disk before the task
        // reads the file.
        std::ofstream out(capture);
        for (int i = 1; i <= 45; ++i) out << "line " << i << "\n";
    }
    run(app.runtime(), primary_sidecar_task(app, options));
    std::string tail;
    // The report quotes the last 30 lines, here 16 to 45. The separator is a backslash and an n,
    // as a newline appears inside a JSON string.
    for (int i = 16; i <= 45; ++i) tail += (i > 16 ? "\\n" : "") + fmt::format("line {}", i);
    const std::string log_path = (home.path() / ".corvane/logs/sidecar-stderr.log").string();
    const std::string report = fmt::format(
        R"({{"error":"Sidecar binary not found at {}","stderrTail":"{}","logPath":"{}","recoverySteps":["Check if port 8765 is in use: ss -ltnp 'sport = :8765'","Kill stale processes: pkill -x tarvik","View full logs: less {}","Try running manually: tarvik"]}})",
        (app_dir.path() / "tarvik").string(), tail, log_path, log_path);
    EXPECT_EQ(sidecar_events(app.events()), (std::vector<std::string>{"* sidecar-failed " + report}));
    // Nothing was started, and the tray says so all the same.
    EXPECT_EQ(app.tray_updates(), (std::vector<testing::FakeAppContext::TrayUpdate>{{"Failed to start", false}}));
    // Kept for a page that was not listening yet.
    const BackendStart start = app.app_state().sidecar_start.get();
    EXPECT_EQ(start.phase, BackendStart::Phase::Failed);
    ASSERT_TRUE(start.failure);
    // The stored failure must serialize to exactly the text sent with the event, so a page that
    // reads it late sees the same report.
    EXPECT_EQ(quenza::json::to_compact(*start.failure), report);
}

TEST_F(PrimaryTest, ABackendThatNeverAnswersIsKeptAndReportedSlow) {
    testing::write_script(app_dir.path(), "tarvik",
                          fmt::format("exec {} --port \"$CORVANE_PORT\" --status 503", testing::fake_program()));
    run(app.runtime(), primary_sidecar_task(app, options));
    const auto events = sidecar_events(app.events());
    // All 10 probes fail on the 503, giving 10 progress events, and the timeout adds the eleventh.
    ASSERT_EQ(events.size(), kAttempts + 1);
    EXPECT_EQ(events.back(), fmt::format("* sidecar-timeout {}", options.default_port));
    EXPECT_EQ(app.tray_updates().back(), (testing::FakeAppContext::TrayUpdate{"Starting (slow)...", false}));
    EXPECT_EQ(app.app_state().sidecar_start.get().phase, BackendStart::Phase::TimedOut);
    const auto pid = app.app_state().sidecar_pid.get();
    ASSERT_TRUE(pid);
    // Running out of attempts does not end the process. It stays recorded and alive, and
    // `TearDown` kills it.
    EXPECT_TRUE(testing::is_alive(*pid));
}

// A backend that dies at start fails the start at once (not after the whole
// health wait, as a slow one would), and what it left running goes with it.
TEST_F(PrimaryTest, ABackendThatExitsAtStartFailsAtOnceAndItsFamilyEnds) {
    // `setsid` moves the sleeper into a session of its own, so a signal to the script's process
    // group would miss it. Its streams go to /dev/null, so it does not hold the capture open. The
    // PID is written to a file because the script exits right after and the test has no other way
    // to find the sleeper.
    testing::write_script(app_dir.path(), "tarvik",
                          fmt::format("setsid sleep 300 </dev/null >/dev/null 2>&1 &\n"
                                      "echo $! > '{}'\n"
                                      "i=1; while [ $i -le 40 ]; do echo \"trouble $i\" >&2; i=$((i + 1)); done\n"
                                      "exit 1",
                                      (home.path() / "left").string()));
    // Waited out, the attempts would take a minute.
    options.health.max_attempts = 200;
    run(app.runtime(), primary_sidecar_task(app, options));

    const auto events = sidecar_events(app.events());
    ASSERT_FALSE(events.empty());
    std::string tail;
    // The script prints 40 lines, so the last 30 are 11 to 40.
    for (int i = 11; i <= 40; ++i) tail += (i > 11 ? "\\n" : "") + fmt::format("trouble {}", i);
    const std::string log_path = (home.path() / ".corvane/logs/sidecar-stderr.log").string();
    EXPECT_EQ(
        events.back(),
        fmt::format(
            R"(* sidecar-failed {{"error":"Sidecar process exited during startup (exit code: 1) before its health check passed. Check ~/.corvane/logs/sidecar-stderr.log for details.","stderrTail":"{}","logPath":"{}","recoverySteps":["Check if port 8765 is in use: ss -ltnp 'sport = :8765'","Kill stale processes: pkill -x tarvik","View full logs: less {}","Try running manually: tarvik"]}})",
            tail, log_path, log_path));
    EXPECT_LT(events.size(), 10u) << "the start waited for health after the backend had exited";
    EXPECT_EQ(app.tray_updates(),
              (std::vector<testing::FakeAppContext::TrayUpdate>{{"Starting...", false}, {"Failed to start", false}}));
    const auto pid = app.app_state().sidecar_pid.get();
    ASSERT_TRUE(pid);
    EXPECT_EQ(logger->matching("exited with status"),
              (std::vector<std::string>{fmt::format("ERROR corvane_studio_lib::sidecar Sidecar process PID {} exited "
                                                    "with status exit code: 1 during its health check on port {}",
                                                    *pid, options.default_port)}));
    // A start that ran into the slow path would log this; an early exit must not be mistaken for
    // slowness.
    EXPECT_TRUE(logger->matching("keeping process alive").empty());

    std::ifstream left(home.path() / "left");
    platform::Pid daemon = 0;
    // A missing or empty file would leave no valid PID to wait for, so the test stops here.
    ASSERT_TRUE(left >> daemon);
    EXPECT_TRUE(testing::ends_within(daemon, std::chrono::seconds(5))) << "the backend's daemon outlived the failure";
}

// The quit's stop of a backend that has not answered yet is the shell's own
// doing: no failure is logged or reported, and the tray says "Stopped".
TEST_F(PrimaryTest, AQuitDuringTheHealthWaitIsAStopNotAFailure) {
    testing::write_script(app_dir.path(), "tarvik",
                          fmt::format("exec {} --port \"$CORVANE_PORT\" --status 503", testing::fake_program()));
    // Waited out, the attempts would take a minute.
    options.health.max_attempts = 200;
    // Spawned with a future so that this thread stays free to issue the stop while the task is
    // still probing.
    auto task = asio::co_spawn(app.runtime().executor(), primary_sidecar_task(app, options), asio::use_future);
    // The stop may only be sent once the process exists. Waiting for the PID shows that the spawn
    // is done, and the 503 answers with 200 attempts keep the task in its health wait long enough.
    ASSERT_TRUE(
        testing::within(std::chrono::seconds(10), [&] { return app.app_state().sidecar_pid.get().has_value(); }));
    const platform::Pid pid = *app.app_state().sidecar_pid.get();

    const std::array<std::uint16_t, 0> no_ports{};
    run(app.runtime(), stop_all_sidecars(app, ShutdownOptions{no_ports, testing::free_port()}));
    // The start task must have finished before the events and tray are read, or it could still add
    // to them. An exception thrown in the task would surface here too.
    task.get();
    EXPECT_TRUE(testing::ends_within(pid, std::chrono::seconds(5)));
    const auto events = sidecar_events(app.events());
    ASSERT_FALSE(events.empty());
    // The last sidecar event is still a probe's progress: the stop adds neither a failure nor a
    // timeout.
    EXPECT_TRUE(events.back().starts_with("* sidecar-progress ")) << events.back();
    EXPECT_EQ(app.tray_updates(),
              (std::vector<testing::FakeAppContext::TrayUpdate>{{"Starting...", false}, {"Stopped", false}}));
    EXPECT_EQ(app.app_state().sidecar_start.get().phase, BackendStart::Phase::Stopped);
    EXPECT_EQ(logger->matching("Sidecar was stopped while it started").size(), 1u);
    // Looks at the whole log and not just the start's own messages, so an error logged by the stop
    // fails the test as well.
    for (const auto& line : logger->lines()) EXPECT_FALSE(line.starts_with("ERROR")) << line;
}

TEST_F(PrimaryTest, CorvanePortChoosesThePort) {
    testing::write_script(app_dir.path(), "tarvik",
                          fmt::format("exec {} --port \"$CORVANE_PORT\"", testing::fake_program()));
    const std::uint16_t chosen = testing::free_port();
    // Overrides the cleared value from the fixture for this test. `default_port` stays in the
    // options, so the ready event shows which of the two won.
    testing::ScopedEnv env{"CORVANE_PORT", std::to_string(chosen)};
    run(app.runtime(), primary_sidecar_task(app, options));
    EXPECT_EQ(sidecar_events(app.events()).back(), fmt::format("* sidecar-ready {}", chosen));
}

TEST_F(PrimaryTest, AnUnreadableProcessStatusIsWarnedAboutAndTheBackendCountsAsReady) {
    testing::write_script(app_dir.path(), "tarvik",
                          fmt::format("exec {} --port \"$CORVANE_PORT\"", testing::fake_program()));
    auto task = asio::co_spawn(app.runtime().executor(), primary_sidecar_task(app, options), asio::use_future);
    // Before the first probe (one interval after the spawn), the handle's
    // process descriptor is replaced by one that is no process: its status
    // can no longer be read.
    int replaced = -1;
    // Tries up to 2000 times with a pause of 1 ms, about 2 s at least, until the child shows up in
    // the state. The swap works on the child in place, so the start task goes on using the same
    // object.
    for (int i = 0; i < 2000 && replaced < 0; ++i) {
        app.app_state().sidecar_child.with([&](std::optional<platform::Child>& child) {
            if (!child) return;
            const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            // `dup3` closes the old descriptor and puts /dev/null under the same number in one
            // step. The handle keeps its number and cannot tell that it no longer refers to a
            // process.
            replaced = ::dup3(null, child->handle().native_handle(), O_CLOEXEC);
            ::close(null);
        });
        if (replaced < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(replaced, 0);
    task.get();
    // The damaged handle is of no use for ending the process, so the test does it by PID: kill,
    // then `waitpid` so that no zombie remains. Taking the child out of the state afterwards keeps
    // `TearDown` from using the handle.
    const auto pid = app.app_state().sidecar_pid.get();
    ASSERT_TRUE(pid);
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    ::waitpid(static_cast<pid_t>(*pid), nullptr, 0);
    (void)app.app_state().sidecar_child.take();

    const auto warned = logger->matching("Could not check sidecar process status: ");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0],
              "WARN corvane_studio_lib::sidecar Could not check sidecar process status: Bad file descriptor");
    // The backend answers its probe, so the start ends as ready, but the log must not claim a
    // status that could not be read.
    EXPECT_TRUE(logger->matching("verified alive").empty());
    EXPECT_EQ(sidecar_events(app.events()).back(), fmt::format("* sidecar-ready {}", options.default_port));
}

TEST(ReadTailTest, LastLinesOfTheCaptureFile) {
    struct Case {
        std::string content;
        std::optional<std::string> tail;
    };
    // Cases are read with a limit of 2 lines. An empty file gives no tail at all, "\r\n" becomes
    // "\n", and a byte that is not UTF-8 inside the window discards the result. The last case fits
    // the window exactly: the y's take all but 6 bytes and "\nlast\n" takes those 6, so the window
    // opens right after the newline of "zzz" and the line of y's is whole.
    const Case cases[] = {
        {"", std::nullopt},
        {"one", "one"},
        {"one\r\ntwo\r\n", "one\ntwo"},
        {"a\nb\nc\n", "b\nc"},
        {"bad \xff byte\n", std::nullopt},
        // Only the end of the file is read: older output, even bytes that are
        // not UTF-8, does not matter.
        {"old \xff output\n" + std::string(kTailWindowBytes, '.') + "\na\nb\nc\n", "b\nc"},
        // A line that began before the window is left out, a whole one is kept.
        {std::string(kTailWindowBytes, 'x') + "\nlast\n", "last"},
        {"zzz\n" + std::string(kTailWindowBytes - 6, 'y') + "\nlast\n",
         std::string(kTailWindowBytes - 6, 'y') + "\nlast"},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        // One file is reused, so `trunc` clears the previous case. The stream is a temporary that
        // closes at the end of the statement, before the file is read. The message below is cut to
        // 40 characters because some contents exceed the window size.
        std::ofstream(dir.path() / "f", std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(read_tail(dir.path() / "f", 2), c.tail) << c.content.substr(0, 40);
    }
    EXPECT_EQ(read_tail(dir.path() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace corvane::sidecars
