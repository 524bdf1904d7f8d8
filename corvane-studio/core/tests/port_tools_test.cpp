#include "corvane-core/process/port_tools.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "corvane-core/platform/proc_listing.hpp"
#include "corvane-core/platform/sidecar_family.hpp"
#include "test_support.hpp"

namespace corvane::process {
namespace {

namespace fs = std::filesystem;
using corvane::testing::CapturingLogger;
using corvane::testing::FakeSidecar;
using corvane::testing::HeldPort;
using corvane::testing::ScopedEnv;
using corvane::testing::TempDir;
using Origin = FakeSidecar::Origin;

// The fake sidecar under another executable name.
fs::path fake_named(const TempDir& dir, const std::string& name) {
    const auto path = dir.path() / name;
    fs::copy_file(CORVANE_FAKE_SIDECAR, path);
    return path;
}

bool listening(std::uint16_t port) { return !platform::listeners_on_port(port).value().empty(); }

class PortToolsTest : public ::testing::Test {
protected:
    CapturingLogger& log = CapturingLogger::install();
    TempDir dir;
};

TEST_F(PortToolsTest, KillByPortTakesOurListenersOnIpv4AndIpv6) {
    auto v4 = FakeSidecar::start({"--port", "0"});
    auto v6 = FakeSidecar::start({"--port6", "0"});
    for (const auto* fake : {&v4, &v6}) {
        kill_processes_on_port(fake->port());
        EXPECT_TRUE(corvane::testing::ends_within(fake->pid(), std::chrono::seconds(5)));
        EXPECT_EQ(log.matching(fmt::format("Killing process {} on port {}", fake->pid(), fake->port())).size(), 1u);
    }
    EXPECT_EQ(log.matching("Checking for remaining processes on port").size(), 2u);
}

TEST_F(PortToolsTest, KillByPortTakesDescendantsOfOurProcesses) {
    auto fake = FakeSidecar::start({"--port", "0", "--child-port", "0"});
    kill_processes_on_port(fake.child_port());
    EXPECT_TRUE(corvane::testing::ends_within(fake.child_pids().at(0), std::chrono::seconds(5)));
    EXPECT_TRUE(corvane::testing::is_alive(fake.pid()));
}

// A listener the shell did not start is no concern of it, even a child of
// the shell's own process (a program opened for the user).
TEST_F(PortToolsTest, KillByPortLeavesAForeignListenerRunning) {
    auto foreign = FakeSidecar::start({"--port", "0"}, Origin::Foreign);
    kill_processes_on_port(foreign.port());
    EXPECT_FALSE(corvane::testing::ends_within(foreign.pid(), std::chrono::milliseconds(300)));
    EXPECT_TRUE(listening(foreign.port()));
    const auto warned = log.matching(
        fmt::format("Leaving process {} (fake_sidecar) on port {} running", foreign.pid(), foreign.port()));
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].starts_with("WARN corvane_studio_lib::process "));
    EXPECT_TRUE(log.matching("Killing process").empty());
}

// A user's own server named like a sidecar is not ours: the name decides nothing.
TEST_F(PortToolsTest, KillByPortLeavesForeignListenersNamedLikeASidecar) {
    for (const char* name : {"quenza-api", "opencode", "tarvik", "uvicorn"}) {
        SCOPED_TRACE(name);
        auto users = FakeSidecar::start({"--port", "0"}, Origin::Foreign, fake_named(dir, name));
        kill_processes_on_port(users.port());
        EXPECT_FALSE(corvane::testing::ends_within(users.pid(), std::chrono::milliseconds(300)));
        EXPECT_TRUE(listening(users.port()));
    }
    EXPECT_TRUE(log.matching("Killing process").empty());
}

TEST_F(PortToolsTest, KillByPortOnAFreePortOnlyLooks) {
    const auto port = platform::free_loopback_port().value();
    kill_processes_on_port(port);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{fmt::format(
                  "INFO corvane_studio_lib::process Checking for remaining processes on port {}...", port)});
}

TEST_F(PortToolsTest, GracefulStopThatSucceeds) {
    auto fake = FakeSidecar::start({"--port", "0"});
    graceful_kill_pid("Quenza", fake.pid());
    EXPECT_TRUE(corvane::testing::ends_within(fake.pid(), std::chrono::seconds(1)));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              fmt::format("INFO corvane_studio_lib::process Sending graceful stop to Quenza PID {}...", fake.pid()));
    EXPECT_EQ(lines[1], "INFO corvane_studio_lib::process Quenza process terminated gracefully");
}

TEST_F(PortToolsTest, GracefulStopIgnoredIsForcedOnTheWholeTreeAfterThreeSeconds) {
    auto fake = FakeSidecar::start({"--port", "0", "--ignore-term", "--child-port", "0"});
    const auto started = std::chrono::steady_clock::now();
    graceful_kill_pid("OpenCode", fake.pid());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
    EXPECT_TRUE(corvane::testing::ends_within(fake.pid(), std::chrono::seconds(5)));
    EXPECT_TRUE(corvane::testing::ends_within(fake.child_pids().at(0), std::chrono::seconds(5)));
    EXPECT_EQ(log.matching(fmt::format("Force killing OpenCode PID {}...", fake.pid())).size(), 1u);
    EXPECT_TRUE(log.matching("terminated gracefully").empty());
}

TEST_F(PortToolsTest, GracefulTreeStopAsksEveryProcessOfTheTree) {
    auto fake = FakeSidecar::start({"--port", "0", "--child-port", "0", "--child-port", "0"});
    graceful_kill_tree(fake.pid());
    for (auto pid : fake.child_pids()) EXPECT_TRUE(corvane::testing::ends_within(pid, std::chrono::seconds(2)));
    EXPECT_EQ(log.matching("Process tree terminated gracefully").size(), 1u);
    EXPECT_EQ(log.matching(fmt::format("Sending graceful stop to process tree PID {}...", fake.pid())).size(), 1u);
}

// Whatever a sidecar's children do with process groups and sessions, every
// stop of the sidecar ends all of it, and nothing stays a zombie.
TEST_F(PortToolsTest, EveryStopEndsTheWholeFamily) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(const FakeSidecar&)> stop;
    };
    const Case cases[] = {
        {"graceful stop, child in a session of its own",
         {"--port", "0", "--child-port", "0", "--child-detach", "session"},
         [](auto& f) { graceful_kill_pid("OpenCode", f.pid()); }},
        {"graceful stop, child in a group of its own",
         {"--port", "0", "--child-port", "0", "--child-detach", "group"},
         [](auto& f) { graceful_kill_pid("Quenza", f.pid()); }},
        {"graceful tree stop, child in a session of its own",
         {"--port", "0", "--child-port", "0", "--child-detach", "session"},
         [](auto& f) { graceful_kill_tree(f.pid()); }},
        {"forced stop",
         {"--port", "0", "--ignore-term", "--child-port", "0", "--child-detach", "session"},
         [](auto& f) { graceful_kill_pid("OpenCode", f.pid()); }},
        {"forced tree kill",
         {"--port", "0", "--child-port", "0", "--child-detach", "group"},
         [](auto& f) { force_kill_tree(f.pid()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = FakeSidecar::start(c.args);
        const auto family = platform::find_family(fake.pid());
        ASSERT_TRUE(family);
        const auto child = platform::process_info(fake.child_pids().at(0)).value().ref;
        c.stop(fake);
        EXPECT_TRUE(family->ended());
        EXPECT_TRUE(corvane::testing::reaped_within(child, std::chrono::seconds(5)));
    }
}

// A sidecar that stops when asked, whose child (in a session of its own)
// does too: all of it ends gracefully, well before the forced stop.
TEST_F(PortToolsTest, AGracefulStopAsksWhatTheSidecarLeftToo) {
    auto fake = FakeSidecar::start({"--port", "0", "--child-port", "0", "--child-detach", "session"});
    graceful_kill_pid("OpenCode", fake.pid());
    EXPECT_FALSE(corvane::testing::is_alive(fake.child_pids().at(0)));
    EXPECT_EQ(log.matching("OpenCode process terminated gracefully").size(), 1u);
    EXPECT_TRUE(log.matching("Force killing").empty());
}

TEST_F(PortToolsTest, GracefulStopNeverSignalsAProcessThisShellDidNotStart) {
    auto foreign = FakeSidecar::start({"--port", "0"}, Origin::Foreign);
    graceful_kill_pid("Quenza", foreign.pid());
    EXPECT_TRUE(corvane::testing::is_alive(foreign.pid()));
    EXPECT_EQ(log.matching(fmt::format("Not stopping PID {}", foreign.pid())).size(), 1u);
}

TEST_F(PortToolsTest, StaleCleanupKillsOnlyListenersNamedLikeAStaleSidecar) {
    auto stale = FakeSidecar::start({"--port", "0"}, Origin::Foreign, fake_named(dir, "tarvik"));
    cleanup_stale_sidecars(stale.port());
    EXPECT_TRUE(corvane::testing::ends_within(stale.pid(), std::chrono::seconds(5)));
    EXPECT_EQ(log.lines().front(),
              fmt::format("INFO corvane_studio_lib::process Scanning for stale sidecar processes on port {} "
                          "(patterns: [\"tarvik\", \"uvicorn\", \"app.main\"])...",
                          stale.port()));
    EXPECT_EQ(log.matching(fmt::format("Killing stale sidecar PID {} on port {}", stale.pid(), stale.port())).size(),
              1u);
    EXPECT_EQ(
        log.lines().back(),
        fmt::format("INFO corvane_studio_lib::process Stale cleanup: killed 1 processes on port {}", stale.port()));

    log.clear();
    auto other = FakeSidecar::start({"--port", "0"}, Origin::Foreign);
    cleanup_stale_sidecars(other.port());
    EXPECT_TRUE(corvane::testing::is_alive(other.pid()));
    EXPECT_EQ(
        log.lines().back(),
        fmt::format("INFO corvane_studio_lib::process Stale cleanup: killed 0 processes on port {}", other.port()));
}

// Stops a process (SIGSTOP) and waits until it is stopped.
void stop_process(platform::Pid pid) {
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    ASSERT_TRUE(corvane::testing::within(std::chrono::seconds(5), [&] {
        const auto st = platform::proc::read_stat(pid);
        return st && st->state == 'T';
    }));
}

// A process of the family may stop the guard (SIGSTOP), or the guard and its
// keeper, which then never hear the shell: every stop, and the exit's kill,
// ends the family all the same, and tells so only once it has ended.
TEST_F(PortToolsTest, AFamilyWhoseGuardWasStoppedIsEndedAllTheSame) {
    using Stop = std::function<bool(const FakeSidecar&, const platform::Family&)>;
    const Stop kill = [](const FakeSidecar&, const platform::Family& f) { return kill_family(f); };
    struct Case {
        const char* name;
        bool keeper_too;
        std::vector<std::string> extra;
        Stop stop;
    };
    const Case cases[] = {
        {"kill, the guard stopped", false, {}, kill},
        {"kill, the guard and the keeper stopped", true, {}, kill},
        {"graceful stop ignored, the guard stopped",
         false,
         {"--ignore-term"},
         [](const FakeSidecar& fake, const platform::Family&) { return graceful_kill_pid("OpenCode", fake.pid()); }},
        {"the exit's kill, the guard and the keeper stopped",
         true,
         {},
         [](const FakeSidecar&, const platform::Family& f) {
             kill_started_processes();
             return f.ended();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        std::vector<std::string> args{"--port", "0", "--child-port", "0", "--child-detach", "session"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto fake = FakeSidecar::start(args);
        const auto family = platform::find_family(fake.pid());
        ASSERT_TRUE(family);
        const auto child = platform::process_info(fake.child_pids().at(0)).value().ref;
        const auto keeper = platform::process_info(family->keeper_pid()).value().ref;
        stop_process(family->guard_pid());
        if (c.keeper_too) stop_process(family->keeper_pid());

        EXPECT_TRUE(c.stop(fake, *family));
        EXPECT_TRUE(family->ended());
        // Ended; the system collects them in its own time (the guard that held them is gone).
        for (const auto& ref : {child, keeper}) EXPECT_FALSE(corvane::testing::is_alive(ref.pid));
        EXPECT_EQ(
            log.matching(fmt::format("Sidecar guard PID {} did not end its family within 1 s", family->guard_pid()))
                .size(),
            1u);
    }
}

// The processes whose command line holds `mark` and that have not ended.
std::vector<platform::Pid> running_with(const std::string& mark) {
    std::vector<platform::Pid> out;
    for (const auto pid : platform::proc::all_pids()) {
        const auto command = platform::proc::read_small_file(fmt::format("/proc/{}/cmdline", pid));
        if (command && command->find(mark) != std::string::npos && corvane::testing::is_alive(pid)) out.push_back(pid);
    }
    return out;
}

// A process of the family may keep handing itself on (a fork chain), so that
// a kill that goes by a listing of the processes misses its living member
// again and again. Past a stopped guard, the guard and its keeper, which hold
// the family below them, go only once nothing of it runs any more: nothing of
// the family ever runs free of them, and the kill says the family has ended
// only when it has. Two chains: a kill by listing seldom catches both by chance.
TEST_F(PortToolsTest, PastAStoppedGuardNothingOfTheFamilyIsLetRunFree) {
    const std::string mark = dir.path().string();  // in the command line of every process of the family
    auto fake = FakeSidecar::start({"--port", "0", "--body", mark, "--child-port", "0", "--child-port", "0",
                                    "--child-stops-guard", "--child-chain", "3000"});
    const auto family = platform::find_family(fake.pid());
    ASSERT_TRUE(family);

    const bool ended = kill_family(*family);
    for (const auto pid : running_with(mark)) {
        EXPECT_FALSE(ended) << "the family was said to have ended, and " << pid << " runs";
        // Still below the guard; or ended meanwhile.
        EXPECT_TRUE(platform::started_by_this_shell(pid) || !corvane::testing::is_alive(pid))
            << pid << " runs free of the guard";
    }
    // Once the chain has run its course, the kill ends what is left.
    ASSERT_TRUE(corvane::testing::within(std::chrono::seconds(10), [&] { return running_with(mark).empty(); }));
    EXPECT_TRUE(kill_family(*family));
    EXPECT_TRUE(family->ended());
}

// What is left of a family, named: a keeper whose guard was killed while the
// keeper could not act (it was stopped) is no longer below the guard, and
// is named all the same, with what it holds.
TEST_F(PortToolsTest, WhatIsLeftOfAFamilyIsNamed) {
    // The keeper must stay stopped once its guard is gone. Handed to init, a
    // group with a stopped process and no parent in the session is orphaned,
    // and the kernel continues it (SIGHUP, SIGCONT): the keeper would end the
    // family at once. Handed to this process instead, it holds still.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct NoLongerSubreaper {
        ~NoLongerSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } no_longer_subreaper;
    auto fake = FakeSidecar::start({"--port", "0", "--child-port", "0"});
    const auto family = platform::find_family(fake.pid());
    ASSERT_TRUE(family);
    const auto name = [](platform::Pid pid) {
        return fmt::format("{} ({})", pid, platform::process_info(pid)->exe_name);
    };
    const std::string program = name(fake.pid());
    const std::string child = name(fake.child_pids().at(0));
    const std::string keeper = name(family->keeper_pid());
    EXPECT_EQ(left_of(*family), fmt::format("{}, {}, {}, {}", name(family->guard_pid()), keeper, program, child));

    stop_process(family->keeper_pid());
    ASSERT_TRUE(platform::ProcessHandle::open(platform::process_info(family->guard_pid())->ref)->force_stop());
    ASSERT_TRUE(corvane::testing::within(std::chrono::seconds(5), [&] {
        return left_of(*family) == fmt::format("{}, {}, {}", keeper, program, child);
    })) << left_of(*family);
    EXPECT_TRUE(kill_family(*family));
    EXPECT_EQ(left_of(*family), "");
    ::waitpid(static_cast<pid_t>(family->keeper_pid()), nullptr, 0);
}

TEST(ParsePort, ReadsTheEnvironmentOverrideStrictly) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {"8765", 8765},          {"+8765", 8765},
        {"65535", 65535},        {"008765", 8765},
        {" 8765", std::nullopt}, {"8765 ", std::nullopt},
        {"8765a", std::nullopt}, {"70000", std::nullopt},
        {"65536", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt},     {"-", std::nullopt},
        {"-1", std::nullopt},    {"++1", std::nullopt},
        {"0", std::nullopt},     {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << "'" << c.text << "'";
}

TEST_F(PortToolsTest, APortLeftInTimeWaitByAStoppedServerIsFree) {
    const auto port = platform::free_loopback_port().value();
    {
        // The fake answers with "Connection: close" and closes first, so its
        // side of each exchange stays in TIME_WAIT after it is gone.
        auto server = FakeSidecar::start({"--port", std::to_string(port)});
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(corvane::testing::exchange_closed_by_server(port));
        EXPECT_FALSE(is_port_available(port));
    }
    ASSERT_FALSE(listening(port));
    ASSERT_GT(corvane::testing::time_wait_sockets(port), 0u);
    EXPECT_TRUE(is_port_available(port));
    log.clear();
    EXPECT_EQ(select_port(port, std::nullopt), port);
}

TEST_F(PortToolsTest, ALiveListenerOnTheWildcardAddressMakesThePortTaken) {
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "0.0.0.0" : "[::]");
        const auto port = platform::free_loopback_port().value();
        {
            HeldPort wildcard(family, port);
            EXPECT_FALSE(is_port_available(port));
        }
        EXPECT_TRUE(is_port_available(port));
    }
}

TEST_F(PortToolsTest, SelectPortPrefersTheEnvironmentThenTheDefaultThenAnyFreePort) {
    const auto free_default = platform::free_loopback_port().value();
    const auto free_env = platform::free_loopback_port().value();
    HeldPort taken;
    const std::string t = std::to_string(taken.port());

    struct Case {
        const char* name;
        std::optional<std::string> env;
        std::uint16_t default_port;
        std::optional<std::uint16_t> expected;  // none: some other free port
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"unset",
         std::nullopt,
         free_default,
         free_default,
         {fmt::format("INFO corvane_studio_lib::process Selected port {} (method: default)", free_default)}},
        {"plus sign",
         "+" + std::to_string(free_env),
         free_default,
         free_env,
         {fmt::format("INFO corvane_studio_lib::process Selected port {} (method: env CORVANE_PORT)", free_env)}},
        {"leading blank",
         " " + std::to_string(free_env),
         free_default,
         free_default,
         {fmt::format("INFO corvane_studio_lib::process Selected port {} (method: default)", free_default)}},
        {"trailing letter", std::to_string(free_env) + "x", free_default, free_default, {}},
        {"too large", "70000", free_default, free_default, {}},
        {"empty", "", free_default, free_default, {}},
        {"taken",
         t,
         free_default,
         free_default,
         {fmt::format("INFO corvane_studio_lib::process CORVANE_PORT={} is not available, trying default", t),
          fmt::format("INFO corvane_studio_lib::process Selected port {} (method: default)", free_default)}},
        {"default taken",
         std::nullopt,
         taken.port(),
         std::nullopt,
         {fmt::format("WARN corvane_studio_lib::process Default port {} still occupied after cleanup, falling back "
                      "to random port",
                      t)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ScopedEnv env("CORVANE_PORT", c.env);
        const auto port = select_port(c.default_port, "CORVANE_PORT");
        ASSERT_TRUE(port);
        if (c.expected) {
            EXPECT_EQ(*port, *c.expected);
        } else {
            EXPECT_NE(*port, taken.port());
            EXPECT_TRUE(platform::can_bind_loopback(*port));
            EXPECT_EQ(
                log.lines().back(),
                fmt::format("INFO corvane_studio_lib::process Selected port {} (method: fallback/random)", *port));
        }
        const auto lines = log.lines();
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            ASSERT_LT(i, lines.size());
            EXPECT_EQ(lines[i], c.lines[i]);
        }
    }
}

TEST_F(PortToolsTest, WaitForPortReleaseCountsItsAttempts) {
    Runtime rt;
    HeldPort held;
    const auto port = held.port();
    // Free the port once the second "still occupied" line is out: the third test finds it free.
    log.on_record([&](const std::string& line) {
        if (line.find("(attempt 2/5)") != std::string::npos) held.release();
    });
    EXPECT_TRUE(rt.block_on(wait_for_port_release(port, 5, std::chrono::milliseconds(20))));
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            fmt::format("INFO corvane_studio_lib::process Port {} still occupied, waiting... (attempt 1/5)", port),
            fmt::format("INFO corvane_studio_lib::process Port {} still occupied, waiting... (attempt 2/5)", port),
            fmt::format("INFO corvane_studio_lib::process Port {} freed after cleanup (attempt 3/5)", port),
        }));
}

TEST_F(PortToolsTest, WaitForPortReleaseGivesUpAfterItsLastAttempt) {
    Runtime rt;
    HeldPort held;
    EXPECT_FALSE(rt.block_on(wait_for_port_release(held.port(), 2, std::chrono::milliseconds(10))));
    EXPECT_EQ(log.lines().back(),
              fmt::format("WARN corvane_studio_lib::process Port {} still occupied after 2 cleanup attempts, will fall "
                          "back to random port",
                          held.port()));
}

}  // namespace
}  // namespace corvane::process
