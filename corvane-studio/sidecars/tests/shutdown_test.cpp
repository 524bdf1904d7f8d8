/*
 * Runs the shutdown of all sidecars against real child processes. Each test with the fixture
 * records fakes in the fake application's state, runs stop_all_sidecars to its end on that
 * application's runtime, then judges the outcome by the captured log, the tray updates and whether
 * the processes end. The log shows which steps ran and in what order, so the logger has to be
 * installed before the shutdown starts. The last test calls force_kill_known_ports directly and
 * needs no application.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "corvane-core/platform/processes.hpp"
#include "corvane-sidecars/shutdown.hpp"
#include "fake_app_context.hpp"
#include "sidecar_test_support.hpp"

namespace corvane::sidecars {
namespace {

using testing::FakeSidecar;
using testing::run;

// Index of the first log line containing `needle`, or npos.
std::size_t index_of(const std::vector<std::string>& lines, std::string_view needle) {
    // Matches by substring, so a fragment such as "timed out" finds the longer line that holds it.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(needle) != std::string::npos) return i;
    }
    return std::string::npos;
}

// Gives each test a fresh application and a logger installed before its body runs. The port in
// `known` is free when the fixture is built, so clearing it finds nothing to kill unless a test
// puts a fake there.
class ShutdownTest : public ::testing::Test {
protected:
    void SetUp() override { logger = &testing::CapturingLogger::install(); }

    // Records a started fake as the primary backend (handle, pid, port).
    platform::Pid record_primary(std::uint16_t port) {
        // Spawned by hand rather than with FakeSidecar::start, because the application state takes
        // over the child handle itself and the shutdown kills the primary through it.
        platform::SpawnOptions spawn;
        spawn.program = CORVANE_FAKE_SIDECAR;
        spawn.args = {"--port", std::to_string(port)};
        auto child = platform::spawn(spawn);
        EXPECT_TRUE(child);
        // Read while `child` still holds the handle; the last set() below moves it out.
        const auto pid = child->pid();
        app.app_state().sidecar_port.set(port);
        app.app_state().sidecar_pid.set(pid);
        app.app_state().sidecar_child.set(std::move(child).value());
        return pid;
    }

    testing::FakeAppContext app;
    testing::CapturingLogger* logger = nullptr;
    std::array<std::uint16_t, 1> known{testing::free_port()};
};

TEST_F(ShutdownTest, StopsEverySidecarInOrder) {
    const std::uint16_t primary_port = testing::free_port();
    const platform::Pid primary = record_primary(primary_port);
    const auto opencode = FakeSidecar::start({"--port", "0"});
    const auto quenza = FakeSidecar::start({"--port", "0"});
    const auto velmora = FakeSidecar::start({"--port", "0"});
    // These three are known to the application by port and pid alone, while the primary above is
    // recorded with its child handle too.
    app.managed_sidecars().opencode.set_running(opencode.port(), opencode.pid());
    app.managed_sidecars().quenza.set_running(quenza.port(), quenza.pid());
    app.managed_sidecars().velmora.set_running(velmora.port(), velmora.pid());

    // The order is checked here, not the speed: on a machine busy enough the
    // real 5 s bound runs out before the last step, and the kill by port that
    // follows is another test's case.
    ::testing::internal::CaptureStdout();
    run(app.runtime(), stop_all_sidecars(app, {known, 1, std::chrono::minutes(1)}));
    (void)::testing::internal::GetCapturedStdout();

    const auto lines = logger->lines();
    // Velmora is absent from the list because it reports its stop on standard output, which is
    // captured and dropped above.
    const std::string expected_order[] = {
        "INFO corvane_studio_lib::sidecar Killing sidecar via Child handle...",
        "INFO corvane_studio_lib::sidecar Sidecar child exited with status: signal: 9",
        fmt::format("INFO corvane_studio_lib::sidecar Stopping sidecar process tree (parent PID: {})...", primary),
        fmt::format("INFO corvane_studio_lib::sidecar Primary sidecar cleanup complete for PID {}", primary),
        fmt::format("INFO corvane_studio_lib::sidecar Port {} cleanup complete", primary_port),
        "INFO corvane_studio_lib::sidecar_manager OpenCode stopped",
        "INFO corvane_studio_lib::sidecar_manager Quenza stopped",
        "INFO corvane_studio_lib All sidecars stopped",
    };
    // The found positions may not decrease: 0, 1, 4 passes, while 0, 4, 1 fails at the third line.
    // Other log lines may stand between the expected ones.
    std::size_t last = 0;
    for (const auto& line : expected_order) {
        const auto at = index_of(lines, line);
        // Fatal, so that npos never becomes `last` and makes every later comparison fail as well.
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_GE(at, last) << line;
        last = at;
    }
    // Compares the whole list, so a second or repeated tray update fails too.
    EXPECT_EQ(app.tray_updates(), (std::vector<testing::FakeAppContext::TrayUpdate>{{"Stopped", false}}));
    // A killed process can take a moment to disappear, hence a wait of up to 2 s instead of a
    // single look.
    for (auto pid : {primary, opencode.pid(), quenza.pid(), velmora.pid()})
        EXPECT_TRUE(testing::ends_within(pid, std::chrono::seconds(2))) << pid;
    EXPECT_EQ(app.app_state().sidecar_port.get(), std::nullopt);
    EXPECT_EQ(app.app_state().sidecar_pid.get(), std::nullopt);
    EXPECT_FALSE(app.managed_sidecars().quenza.managed.get());
    // Shows that the ordinary stop did the work and not the kill by port.
    EXPECT_EQ(index_of(lines, "timed out"), std::string::npos);
}

TEST_F(ShutdownTest, WithNothingStartedOnlyTheTrayChanges) {
    ::testing::internal::CaptureStdout();
    // No time limit is given here, so the default applies.
    run(app.runtime(), stop_all_sidecars(app, {known, 1}));
    (void)::testing::internal::GetCapturedStdout();
    // The space after "sidecar" matters: without it the text would also match lines logged under
    // sidecar_manager.
    EXPECT_EQ(logger->matching("corvane_studio_lib::sidecar ").size(), 0u);
    EXPECT_EQ(logger->matching("All sidecars stopped").size(), 1u);
    EXPECT_EQ(app.tray_updates(), (std::vector<testing::FakeAppContext::TrayUpdate>{{"Stopped", false}}));
}

// Two stops of about 3 s each, one after the other, need some 6 s and so overrun the default limit
// of 5 s.
TEST_F(ShutdownTest, PastFiveSecondsTheKnownPortsAreClearedInstead) {
    // Two sidecars that ignore the stop request take about 3 s each to force.
    const auto opencode = FakeSidecar::start({"--port", "0", "--ignore-term"});
    const auto quenza = FakeSidecar::start({"--port", "0", "--ignore-term"});
    app.managed_sidecars().opencode.set_running(opencode.port(), opencode.pid());
    app.managed_sidecars().quenza.set_running(quenza.port(), quenza.pid());
    // Not recorded in the application's state, so the known port is the only thing that leads the
    // shutdown to this process.
    const auto on_known_port = FakeSidecar::start({"--port", std::to_string(known[0])});

    const auto started = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStdout();
    run(app.runtime(), stop_all_sidecars(app, {known, 1}));
    (void)::testing::internal::GetCapturedStdout();
    // Only a lower bound, 100 ms under the limit: it catches a shutdown that gives up early, and a
    // slow machine cannot break it.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4900));

    EXPECT_EQ(logger
                  ->matching("WARN corvane_studio_lib Sidecar shutdown timed out after 5s, force-killing on known "
                             "ports")
                  .size(),
              1u);
    EXPECT_TRUE(testing::ends_within(on_known_port.pid(), std::chrono::seconds(2)));
    // A shutdown that timed out must not also claim that everything was stopped.
    EXPECT_EQ(logger->matching("All sidecars stopped").size(), 0u);
}

TEST(ForceKillKnownPortsTest, ClearsThePortsInOrder) {
    auto& logger = testing::CapturingLogger::install();
    const auto a = FakeSidecar::start({"--port", "0"});
    const auto b = FakeSidecar::start({"--port", "0"});
    // Listed against the order in which the fakes were started, so the log can match only if the
    // ports are taken in the order of the array.
    const std::uint16_t ports[] = {b.port(), a.port()};
    force_kill_known_ports(ports);
    EXPECT_TRUE(testing::ends_within(a.pid(), std::chrono::seconds(2)));
    EXPECT_TRUE(testing::ends_within(b.pid(), std::chrono::seconds(2)));
    const auto checks = logger.matching("Checking for remaining processes on port");
    // Fatal, because the next lines index both entries.
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_NE(checks[0].find(std::to_string(b.port())), std::string::npos);
    EXPECT_NE(checks[1].find(std::to_string(a.port())), std::string::npos);
}

}  // namespace
}  // namespace corvane::sidecars
