/*
 * Runs the OpenCode commands against a shell script named opencode that a test puts on PATH. The
 * script answers the presence check and, for serve, turns into a fake server, so real processes,
 * ports and signals are involved. Tests read the command's JSON or error text, then the recorded
 * state, the log, and files the script wrote about its own runs. Those files matter where timing
 * or process identity counts: they show when a check has begun and which process was started.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "corvane-core/process/port_tools.hpp"
#include "corvane-sidecars/commands.hpp"
#include "fake_app_context.hpp"
#include "sidecar_test_support.hpp"

namespace corvane::sidecars {
namespace {

using testing::FakeAppContext;
using testing::run;
using testing::text_of;

// Up to 3 s: time enough for a fake server to come up on a loaded machine.
constexpr health::HealthCheckConfig kQuick{"/session", 2, 100, 30};

class OpenCodeCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { logger = &testing::CapturingLogger::install(); }
    // Runs after a failed assertion too, so no fake server outlives its test. The script folder
    // and PATH are still in place then, as members are destroyed later.
    void TearDown() override { (void)run(app.runtime(), cmd_stop_opencode(app)); }

    // An `opencode` on PATH whose --version exits with `version_rc` and whose
    // "serve --port P" becomes the fake sidecar with `fake_args`.
    // `version_delay` (a sleep(1) argument) makes --version slow. Each
    // --version adds a line to the file "checks" before it sleeps, and each
    // serve writes its process id to the file "starts".
    OpenCodeOptions fake_opencode(int version_rc, const std::string& fake_args, const char* version_delay = "0") {
        // For serve the script insists on exactly three arguments, so "serve --port 4096" passes
        // and anything added exits with 3; an unknown command exits with 4. Because exec keeps the
        // process id, the number written to "starts" is the fake server's own.
        testing::write_script(bin.path(), "opencode",
                              fmt::format("case \"$1\" in\n"
                                          "--version) echo >> '{}'; sleep {}; exit {} ;;\n"
                                          "serve) [ \"$2\" = --port ] && [ $# -eq 3 ] || exit 3\n"
                                          "  echo $$ >> '{}'\n"
                                          "  exec {} --port \"$3\" {} ;;\n"
                                          "esac\nexit 4",
                                          (bin.path() / "checks").string(), version_delay, version_rc,
                                          (bin.path() / "starts").string(), testing::fake_program(), fake_args));
        // Each call picks a new free port, so a test that calls this twice also changes the port
        // it starts on.
        return OpenCodeOptions{testing::free_port(), kQuick};
    }

    FakeAppContext app;
    testing::TempDir bin;
    // Must be declared after bin, whose path it uses. The short PATH keeps an opencode installed
    // in some other folder out of the tests.
    testing::ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
    testing::CapturingLogger* logger = nullptr;
};

TEST_F(OpenCodeCommandsTest, StartAnswersAnyTwoHundredOnSessionAsHealthy) {
    // The body is an empty JSON array with neither status nor version, so the "ok" expected below
    // can come only from the 2xx answer, and the version is null.
    const auto options = fake_opencode(0, "--body '[]'");
    const std::uint16_t port = options.default_port;
    EXPECT_EQ(
        text_of(run(app.runtime(), cmd_start_opencode(app, options))),
        fmt::format(R"({{"running":true,"port":{},"version":null,"health":"ok","error":null,"managed":true}})", port));
    EXPECT_EQ(logger->matching(fmt::format("Starting OpenCode server on port {}...", port)).size(), 1u);
    EXPECT_EQ(logger->matching(fmt::format("OpenCode ready on port {}", port)).size(), 1u);
    EXPECT_EQ(
        text_of(run(app.runtime(), cmd_get_opencode_status(app, options))),
        fmt::format(R"({{"running":true,"port":{},"version":null,"health":"ok","error":null,"managed":true}})", port));
    // Read before the stop, which clears the record.
    const auto pid = app.managed_sidecars().opencode.pid.get();
    ASSERT_TRUE(pid);
    EXPECT_EQ(text_of(run(app.runtime(), cmd_stop_opencode(app))), "null");
    EXPECT_TRUE(testing::ends_within(*pid, std::chrono::seconds(5)));
    EXPECT_TRUE(testing::nothing_listens_on(port));
}

// The order of the cases matters: the first relies on no script having been written yet, and the
// later ones replace the script each time.
TEST_F(OpenCodeCommandsTest, StartErrorsInTheOrderTheyCanOccur) {
    // Not on PATH at all.
    EXPECT_EQ(text_of(run(app.runtime(), cmd_start_opencode(app, OpenCodeOptions{testing::free_port(), kQuick}))),
              "error: OpenCode not found in PATH: No such file or directory");
    // --version fails: no port is chosen, nothing starts.
    auto options = fake_opencode(1, "");
    EXPECT_EQ(text_of(run(app.runtime(), cmd_start_opencode(app, options))), "error: OpenCode command failed");
    EXPECT_EQ(logger->matching("Selected port").size(), 0u);
    // No line in "starts" proves that serve was never run, which the error text alone wouldn't
    // show.
    EXPECT_EQ(testing::line_count(bin.path() / "starts"), 0u);
    EXPECT_EQ(app.managed_sidecars().opencode.current_port(), std::nullopt);
    // A server that never answers 2xx is stopped and forgotten.
    options = fake_opencode(0, "--status 500");
    EXPECT_EQ(text_of(run(app.runtime(), cmd_start_opencode(app, options))),
              "error: OpenCode failed to start within timeout");
    EXPECT_EQ(app.managed_sidecars().opencode.current_port(), std::nullopt);
    EXPECT_FALSE(app.managed_sidecars().opencode.managed.get());
    EXPECT_TRUE(testing::nothing_listens_on(options.default_port));
}

// A stop that arrives while the start is still launching (a slow --version)
// stops what that start spawns, and the start says so.
TEST_F(OpenCodeCommandsTest, AStopDuringTheLaunchStopsWhatTheStartSpawns) {
    // The one-second sleep in --version is the window in which the stop has to arrive.
    const auto options = fake_opencode(0, "", "1");
    // Shared with the spawned task, which may still set the value after a failed assertion has
    // ended the test body.
    auto started = std::make_shared<std::promise<sidecars::CommandResult>>();
    auto answer = started->get_future();
    // Takes everything as parameters and captures nothing, so the coroutine's frame holds the
    // options and the promise itself. The context is a reference to the fixture's member.
    auto start = [](FakeAppContext& a, OpenCodeOptions o,
                    std::shared_ptr<std::promise<sidecars::CommandResult>> out) -> Task<void> {
        auto task = cmd_start_opencode(a, o);
        out->set_value(co_await std::move(task));
    };
    app.runtime().spawn(start(app, options, started));
    // The stop goes out once the launch is under way (its presence check runs).
    const auto check_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for the script's first sign of life instead of a fixed time. On a slow machine the
    // loop gives up after 20 s, and the assertion below then fails.
    while (testing::line_count(bin.path() / "checks") == 0 && std::chrono::steady_clock::now() < check_deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(testing::line_count(bin.path() / "checks"), 1u);
    // At this point --version is still asleep and no server exists, yet the stop must answer null
    // as usual.
    EXPECT_EQ(text_of(run(app.runtime(), cmd_stop_opencode(app))), "null");
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(text_of(answer.get()), "error: OpenCode was stopped while it started");
    EXPECT_EQ(app.managed_sidecars().opencode.current_port(), std::nullopt);
    EXPECT_FALSE(app.managed_sidecars().opencode.managed.get());
    std::ifstream starts(bin.path() / "starts");
    platform::Pid serve = 0;
    // A readable number shows that the server was in fact spawned after the stop; the checks that
    // follow show that it was ended again.
    ASSERT_TRUE(starts >> serve);
    EXPECT_TRUE(testing::ends_within(serve, std::chrono::seconds(5)));
    EXPECT_TRUE(testing::nothing_listens_on(options.default_port));
}

// A presence check ends with all it started (a daemon it left, its guard and
// the guard's keeper, the check's parent), whether it passes, fails or hangs
// past its bound.
TEST_F(OpenCodeCommandsTest, APresenceCheckEndsWithItsWholeFamily) {
    struct Case {
        const char* ending;
        bool passes;
    };
    // The three endings cover a check that fails, one that hangs and one that passes. The 300 s
    // sleep can end only by being cut off at the bound set below.
    const Case cases[] = {{"exit 1", false}, {"exec sleep 300", false}, {"exit 0", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        // The script records its parent as the keeper and the keeper's parent as the guard. The
        // sed call reads a parent from /proc: "42 (sh) S 17 ..." gives 17. The daemon gets its own
        // session through setsid, so signalling the check's process group wouldn't reach it, and
        // its streams are redirected so that it holds none of the check's open.
        testing::write_script(bin.path(), "opencode",
                              fmt::format("case \"$1\" in\n"
                                          "--version) echo $PPID > '{0}/keeper'\n"
                                          "  parent() {{ sed 's/.*) . \\([0-9]*\\).*/\\1/' /proc/$1/stat; }}\n"
                                          "  guard=$(parent $PPID); echo $guard $(parent $guard) > '{0}/guard'\n"
                                          "  setsid sleep 300 </dev/null >/dev/null 2>&1 &\n"
                                          "  echo $! > '{0}/daemon'\n"
                                          "  {1} ;;\n"
                                          "serve) exec {2} --port \"$3\" ;;\n"
                                          "esac",
                                          bin.path().string(), c.ending, testing::fake_program()));
        OpenCodeOptions options{testing::free_port(), kQuick};
        // Short enough to cut off the hanging case quickly, long enough for the other two to
        // finish.
        options.presence_check_bound = std::chrono::milliseconds(1500);
        const auto answer = run(app.runtime(), cmd_start_opencode(app, options));
        // The failing and the hanging check give the same error text.
        if (c.passes) EXPECT_TRUE(answer) << answer.error();
        else EXPECT_EQ(text_of(answer), "error: OpenCode command failed");
        platform::Pid keeper = 0;
        platform::Pid guard = 0;
        platform::Pid guards_parent = 0;
        platform::Pid daemon = 0;
        ASSERT_TRUE(std::ifstream(bin.path() / "keeper") >> keeper);
        ASSERT_TRUE(std::ifstream(bin.path() / "guard") >> guard >> guards_parent);
        ASSERT_TRUE(std::ifstream(bin.path() / "daemon") >> daemon);
        // Confirms the chain from this process to guard to keeper before the waits below rely on
        // those numbers.
        ASSERT_EQ(guards_parent, static_cast<platform::Pid>(::getpid())) << "the guard " << guard << " is not ours";
        // The daemon's end is expected in the passing case as well, where the server itself goes
        // on running.
        EXPECT_TRUE(testing::ends_within(daemon, std::chrono::seconds(5))) << "the check's daemon outlived it";
        EXPECT_TRUE(testing::ends_within(keeper, std::chrono::seconds(5))) << "the check's keeper outlived it";
        EXPECT_TRUE(testing::ends_within(guard, std::chrono::seconds(5))) << "the check's guard outlived it";
        (void)run(app.runtime(), cmd_stop_opencode(app));
    }
}

TEST_F(OpenCodeCommandsTest, ATakenDefaultPortGivesAPickedPort) {
    // Holds the port until the test ends, so it is taken during the whole start.
    testing::HeldPort taken;
    auto options = fake_opencode(0, "");
    // Replaces the free port that fake_opencode chose.
    options.default_port = taken.port();
    const auto answer = run(app.runtime(), cmd_start_opencode(app, options));
    ASSERT_TRUE(answer) << answer.error();
    // Which port is picked instead isn't fixed, so only the difference from the taken one is
    // checked.
    EXPECT_NE(answer->find("port")->as_u64(), taken.port());
}

TEST_F(OpenCodeCommandsTest, StatusFindsAServerStartedOutsideTheShell) {
    const auto outside = testing::FakeSidecar::start({"--port", "0"}, testing::FakeSidecar::Origin::Foreign);
    // Nothing is recorded in the application, so the server can be found only by probing the
    // default port. It is reported as running but not managed; with nothing listening, the port in
    // the answer is null, not the one probed.
    EXPECT_EQ(text_of(run(app.runtime(), cmd_get_opencode_status(app, OpenCodeOptions{outside.port(), kQuick}))),
              fmt::format(R"({{"running":true,"port":{},"version":null,"health":"ok","error":null,"managed":false}})",
                          outside.port()));
    EXPECT_EQ(text_of(run(app.runtime(), cmd_get_opencode_status(app, OpenCodeOptions{testing::free_port(), kQuick}))),
              R"({"running":false,"port":null,"version":null,"health":null,"error":null,"managed":false})");
}

}  // namespace
}  // namespace corvane::sidecars
