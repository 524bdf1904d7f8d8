/*
 * Runs the process functions against real processes: fake sidecars, shells, sleeps and forked
 * children. Port lookups, process details and trees are compared with the ids the fakes report,
 * and spawned programs are followed to their end through wait_for, try_wait, kill and their
 * handle. A ProcessRef pairs a pid with a start time, because a pid alone may come back with
 * another process.
 */
#include "corvane-core/platform/processes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "corvane-core/platform/sidecar_family.hpp"
#include "test_support.hpp"

namespace corvane::platform {
namespace {

using corvane::testing::FakeSidecar;
using corvane::testing::HeldPort;

std::vector<Pid> pids_on(std::uint16_t port) {
    // A failed lookup is recorded as a test failure and then read as an empty list. Order and
    // duplicates are kept, so callers notice a process listed twice.
    auto listeners = listeners_on_port(port);
    EXPECT_TRUE(listeners.has_value());
    std::vector<Pid> out;
    for (const auto& r : listeners.value_or(std::vector<ProcessRef>{})) out.push_back(r.pid);
    return out;
}

// A port p such that neither p nor 10 * p is taken (p = 4096 and 40960 style).
std::uint16_t port_with_free_decimal_extension() {
    // The bound keeps p * 10 within 16 bits: the last p tried, 6552, gives 65520, while 6554 would
    // give 65540 and wrap to 4 in the cast.
    for (std::uint16_t p = 1500; p < 6553; ++p) {
        if (can_bind_loopback(p) && can_bind_loopback(static_cast<std::uint16_t>(p * 10))) return p;
    }
    throw std::runtime_error("no pair of free ports");
}

TEST(ListenersOnPort, FindsIpv4AndIpv6ListenersOncePerProcess) {
    const auto port = free_loopback_port().value();
    auto v4 = FakeSidecar::start({"--port", "0"});
    auto v6 = FakeSidecar::start({"--port6", "0"});
    // One process with two sockets on the same port number: a lookup that listed sockets rather
    // than processes would give its pid twice. The number is picked beforehand, as port 0 would
    // let the system choose one for each socket.
    auto both = FakeSidecar::start({"--port", std::to_string(port), "--port6", std::to_string(port)});
    EXPECT_EQ(pids_on(v4.port()), std::vector<Pid>{v4.pid()});
    EXPECT_EQ(pids_on(v6.port()), std::vector<Pid>{v6.pid()});
    EXPECT_EQ(pids_on(port), std::vector<Pid>{both.pid()});
}

TEST(ListenersOnPort, MatchesTheExactPortOnly) {
    const auto short_port = port_with_free_decimal_extension();
    // With 1500 as the short port the fake listens on 15000, which a match on the leading digits
    // would also report for 1500.
    auto fake = FakeSidecar::start({"--port", std::to_string(short_port * 10)});
    EXPECT_TRUE(pids_on(short_port).empty());
    EXPECT_EQ(pids_on(static_cast<std::uint16_t>(short_port * 10)), std::vector<Pid>{fake.pid()});
}

TEST(ListenersOnPort, ListsThisProcessForAPortItHolds) {
    HeldPort held;
    EXPECT_EQ(pids_on(held.port()), std::vector<Pid>{static_cast<Pid>(::getpid())});
    held.release();
    EXPECT_TRUE(pids_on(held.port()).empty());
}

TEST(ProcessInfo, NamesTheExecutableAndItsArguments) {
    auto fake = FakeSidecar::start({"--port", "0", "--status", "204"});
    const auto info = process_info(fake.pid());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->exe_name, "fake_sidecar");
    EXPECT_NE(info->command_line.find("--port 0 --status 204"), std::string::npos) << info->command_line;
    // The direct parent of a spawned program is its family's keeper process, not this test.
    EXPECT_EQ(info->parent, find_family(fake.pid())->keeper_pid());
}

TEST(ProcessTree, HoldsTheRootAndItsDescendants) {
    auto fake = FakeSidecar::start({"--port", "0", "--child-port", "0", "--child-port", "0"});
    const auto tree = process_tree(process_info(fake.pid())->ref);
    std::vector<Pid> pids;
    for (const auto& r : tree) pids.push_back(r.pid);
    // Two child ports give two children, so three ids with the root. Only the root has a fixed
    // place, at the front; the children may come in either order.
    ASSERT_EQ(pids.size(), 3u);
    EXPECT_EQ(pids[0], fake.pid());
    for (Pid child : fake.child_pids()) EXPECT_NE(std::find(pids.begin(), pids.end(), child), pids.end());
}

TEST(ProcessHandle, RefusesAnIdWhoseStartTimeDiffers) {
    auto fake = FakeSidecar::start({"--port", "0"});
    auto ref = process_info(fake.pid())->ref;
    EXPECT_TRUE(ProcessHandle::open(ref));
    // A live pid with another start time is what a ref to an ended process looks like once its pid
    // is reused.
    ref.start_time += 1;
    EXPECT_FALSE(ProcessHandle::open(ref));
    EXPECT_TRUE(process_tree(ref).empty());
}

TEST(Spawn, ReportsHowTheChildEnded) {
    SpawnOptions exits;
    exits.program = "sh";  // looked up on PATH; arguments travel as a vector
    exits.args = {"-c", "exit 7"};
    auto child = spawn(exits);
    ASSERT_TRUE(child) << child.error();
    // The result has two layers: the outer one is false when the wait failed, the inner one when
    // the limit passed with the program still running.
    auto status = child->wait_for(std::chrono::seconds(10));
    ASSERT_TRUE(status && status.value());
    EXPECT_EQ(status.value()->text(), "exit code: 7");

    SpawnOptions runs;
    runs.program = CORVANE_FAKE_SIDECAR;
    auto killed = spawn(runs);
    ASSERT_TRUE(killed) << killed.error();
    EXPECT_TRUE(killed->handle().running());
    EXPECT_FALSE(killed->try_wait().value());
    ASSERT_TRUE(killed->kill());
    status = killed->wait_for(std::chrono::seconds(10));
    ASSERT_TRUE(status && status.value());
    EXPECT_EQ(status.value()->text(), "signal: 9 (SIGKILL)");
    EXPECT_FALSE(killed->handle().running());
    // The end has been collected by now, so the pid may already belong to another process and kill
    // must refuse.
    EXPECT_FALSE(killed->kill());
}

// A program that has ended is no longer running, even while nobody has
// collected it yet: its keeper (its parent) is held stopped here.
TEST(Spawn, AProgramThatEndedIsNotRunningBeforeItIsCollected) {
    SpawnOptions options;
    options.program = "sleep";
    // Long enough to look up the keeper and stop it before the program ends.
    options.args = {"0.3"};
    auto child = spawn(options);
    ASSERT_TRUE(child) << child.error();
    const auto info = process_info(child->pid());
    ASSERT_TRUE(info);
    const auto keeper = static_cast<pid_t>(info->parent);
    ASSERT_EQ(::kill(keeper, SIGSTOP), 0);
    ASSERT_TRUE(child->handle().wait_ended(std::chrono::seconds(10)));
    // Taken while the keeper is still stopped, since after SIGCONT it could collect the program
    // and the case under test would be gone.
    const auto status = child->try_wait();
    ::kill(keeper, SIGCONT);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status.value().has_value()) << "an ended program was reported running";
}

TEST(Spawn, SetsEnvironmentAndWorkingFolderWithoutAShell) {
    corvane::testing::TempDir dir;
    SpawnOptions options;
    options.program = "/bin/sh";
    // The shell takes the text after -c as its script and the next argument as $0, so the
    // semicolon in it is never parsed as a command. The relative out.txt lands in the working
    // folder.
    options.args = {"-c", "printf '%s' \"$CORVANE_PORT\" > out.txt", "ignored; rm -rf /"};
    options.env = {{"CORVANE_PORT", "9999"}};
    options.working_dir = dir.path();
    auto child = spawn(options);
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->wait_for(std::chrono::seconds(10)));
    std::ifstream in(dir.path() / "out.txt");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "9999");
}

TEST(Spawn, AProgramThatCannotRunIsAnError) {
    corvane::testing::TempDir dir;
    const auto not_executable = dir.path() / "tarvik";
    // A file made by ofstream has no execute permission, so the system refuses to run it although
    // it exists.
    std::ofstream(not_executable) << "#!/bin/sh\n";
    struct Case {
        std::filesystem::path program;
        const char* error;
    };
    const Case cases[] = {
        {"/nonexistent/tarvik", "No such file or directory"},
        {"no-such-program-on-path", "No such file or directory"},
        {not_executable, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.string());
        SpawnOptions options;
        options.program = c.program;
        auto child = spawn(options);
        // The failure comes from spawn itself, not from a child that starts and then exits with a
        // code.
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error(), c.error);
    }
}

// A process reaped between the opening of its /proc entry and the read of it
// (the read then fails with ESRCH) has ended; the question never throws.
TEST(ProcessChecks, AProcessReapedWhileItIsCheckedHasEnded) {
    for (int round = 0; round < 300; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // _exit skips the exit handlers and the flushing of buffers that the fork copied from the
        // test process.
        if (child == 0) ::_exit(0);
        std::thread reaper([child] { ::waitpid(child, nullptr, 0); });
        bool ended = false;
        bool threw = false;
        // Keeps asking while the other thread reaps the child, to hit the short gap between open
        // and read in some round. The count ends the loop if the child never appears ended.
        for (int i = 0; i < 100000 && !ended && !threw; ++i) {
            try {
                ended = !corvane::testing::is_alive(child);
            } catch (const std::exception&) {
                threw = true;
            }
        }
        // Joined ahead of the assertion, which returns on failure: destroying a thread that is
        // still joinable ends the whole program.
        reaper.join();
        ASSERT_FALSE(threw) << "round " << round;
        EXPECT_TRUE(ended);
        EXPECT_FALSE(corvane::testing::is_alive(child));
    }
}

// Once a started program's family has ended, the program's id may come back
// with a process the shell never started; the exit kill must not take it. In
// a PID namespace of its own the probe can make the id come back at once.
TEST(Families, AnIdThatComesBackAfterTheFamilyEndedIsNotOurs) {
    if (!std::filesystem::exists("/usr/bin/unshare")) GTEST_SKIP() << "needs unshare(1)";
    SpawnOptions probe;
    probe.program = "/usr/bin/unshare";
    // A new PID namespace holds only the children of unshare, hence --fork, and --mount-proc makes
    // /proc show the ids of that namespace. The user namespace with its mapped root lets an
    // ordinary user set this up.
    probe.args = {
        "--user", "--map-root-user", "--pid", "--fork", "--mount-proc", CORVANE_PID_REUSE_PROBE, CORVANE_FAKE_SIDECAR};
    auto run = spawn(probe);
    ASSERT_TRUE(run) << run.error();
    const auto ended = run->wait_for(std::chrono::seconds(30));
    ASSERT_TRUE(ended && ended.value());
    EXPECT_EQ(ended.value()->code, 0) << ended.value()->text() << " (1: killed, 2: the id did not come back)";
}

}  // namespace
}  // namespace corvane::platform
