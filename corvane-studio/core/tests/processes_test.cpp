#include "corvane-core/platform/processes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "corvane-core/platform/owned_processes.hpp"
#include "test_support.hpp"

namespace corvane::platform {
namespace {

using corvane::testing::AdoptingOrphans;
using corvane::testing::FakeSidecar;
using corvane::testing::HeldPort;

std::vector<Pid> pids_on(std::uint16_t port) {
    auto listeners = listeners_on_port(port);
    EXPECT_TRUE(listeners.has_value());
    std::vector<Pid> out;
    for (const auto& r : listeners.value_or(std::vector<ProcessRef>{})) out.push_back(r.pid);
    return out;
}

// A port p such that neither p nor 10 * p is taken (p = 4096 and 40960 style).
std::uint16_t port_with_free_decimal_extension() {
    for (std::uint16_t p = 1500; p < 6553; ++p) {
        if (can_bind_loopback(p) && can_bind_loopback(static_cast<std::uint16_t>(p * 10))) return p;
    }
    throw std::runtime_error("no pair of free ports");
}

TEST(ListenersOnPort, FindsIpv4AndIpv6ListenersOncePerProcess) {
    const auto port = free_loopback_port().value();
    auto v4 = FakeSidecar::start({"--port", "0"});
    auto v6 = FakeSidecar::start({"--port6", "0"});
    auto both = FakeSidecar::start({"--port", std::to_string(port), "--port6", std::to_string(port)});
    EXPECT_EQ(pids_on(v4.port()), std::vector<Pid>{v4.pid()});
    EXPECT_EQ(pids_on(v6.port()), std::vector<Pid>{v6.pid()});
    EXPECT_EQ(pids_on(port), std::vector<Pid>{both.pid()});
}

TEST(ListenersOnPort, MatchesTheExactPortOnly) {
    const auto short_port = port_with_free_decimal_extension();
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
    EXPECT_EQ(info->parent, static_cast<Pid>(::getpid()));
}

TEST(ProcessTree, HoldsTheRootAndItsDescendants) {
    auto fake = FakeSidecar::start({"--port", "0", "--child-port", "0", "--child-port", "0"});
    const auto tree = process_tree(process_info(fake.pid())->ref);
    std::vector<Pid> pids;
    for (const auto& r : tree) pids.push_back(r.pid);
    ASSERT_EQ(pids.size(), 3u);
    EXPECT_EQ(pids[0], fake.pid());
    for (Pid child : fake.child_pids()) EXPECT_NE(std::find(pids.begin(), pids.end(), child), pids.end());
}

TEST(ProcessHandle, RefusesAnIdWhoseStartTimeDiffers) {
    auto fake = FakeSidecar::start({"--port", "0"});
    auto ref = process_info(fake.pid())->ref;
    EXPECT_TRUE(ProcessHandle::open(ref));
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
    auto status = child->wait_for(std::chrono::seconds(10));
    ASSERT_TRUE(status && status.value());
    EXPECT_EQ(status.value()->text(), "exit code: 7");

    auto killed = FakeSidecar::start({"--port", "0"});
    auto handle = OwnedProcesses::instance().find(killed.pid());
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->running());
    EXPECT_TRUE(handle->force_stop());
    EXPECT_TRUE(handle->wait_ended(std::chrono::seconds(5)));
    EXPECT_FALSE(handle->running());
}

TEST(Spawn, SetsEnvironmentAndWorkingFolderWithoutAShell) {
    corvane::testing::TempDir dir;
    SpawnOptions options;
    options.program = "/bin/sh";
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

TEST(Spawn, AProgramThatDoesNotExistIsAnError) {
    SpawnOptions options;
    options.program = "/nonexistent/tarvik";
    auto child = spawn(options);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "No such file or directory");
}

// A process reaped between the opening of its /proc entry and the read of it
// (the read then fails with ESRCH) has ended; the question never throws.
TEST(ProcessChecks, AProcessReapedWhileItIsCheckedHasEnded) {
    for (int round = 0; round < 300; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) ::_exit(0);
        std::thread reaper([child] { ::waitpid(child, nullptr, 0); });
        bool ended = false;
        bool threw = false;
        for (int i = 0; i < 100000 && !ended && !threw; ++i) {
            try {
                ended = !corvane::testing::is_alive(child);
            } catch (const std::exception&) {
                threw = true;
            }
        }
        reaper.join();
        ASSERT_FALSE(threw) << "round " << round;
        EXPECT_TRUE(ended);
        EXPECT_FALSE(corvane::testing::is_alive(child));
    }
}

// The shell adopts orphans, so everything it runs hangs below it; that makes
// nothing ours but what spawn started and what that started.
TEST(OwnedProcesses, KnowsStartedProcessesAndTheirDescendantsOnly) {
    for (const bool adopting : {false, true}) {
        SCOPED_TRACE(adopting ? "adopting orphans" : "not adopting orphans");
        std::optional<AdoptingOrphans> adopt;
        if (adopting) adopt.emplace();
        auto ours = FakeSidecar::start({"--port", "0", "--child-port", "0"});
        auto foreign = FakeSidecar::start({"--port", "0"}, FakeSidecar::Origin::Foreign);
        auto& owned = OwnedProcesses::instance();
        EXPECT_TRUE(owned.owns(ours.pid()));
        EXPECT_TRUE(owned.owns(ours.child_pids().at(0)));
        EXPECT_FALSE(owned.owns(foreign.pid()));
        EXPECT_FALSE(owned.owns(static_cast<Pid>(::getpid())));
    }
}

// Orphans adopted by the shell: the one a sidecar left is still ours, the one
// a program started for the user left (it double-forked) is not.
TEST(OwnedProcesses, TellsAdoptedOrphansOfStartedProcessesFromOthers) {
    AdoptingOrphans adopting;
    auto ours = FakeSidecar::start({"--port", "0", "--child-port", "0"});
    auto foreign = FakeSidecar::start({"--port", "0", "--child-port", "0"}, FakeSidecar::Origin::Foreign);
    for (const auto* fake : {&ours, &foreign}) {
        ASSERT_EQ(::kill(static_cast<pid_t>(fake->pid()), SIGKILL), 0);
        ASSERT_TRUE(corvane::testing::adopted_within(fake->child_pids().at(0), std::chrono::seconds(5)));
    }
    const Pid our_orphan = ours.child_pids().at(0);
    const Pid foreign_orphan = foreign.child_pids().at(0);
    EXPECT_TRUE(OwnedProcesses::instance().owns(our_orphan));
    EXPECT_FALSE(OwnedProcesses::instance().owns(foreign_orphan));
    std::vector<Pid> members;
    for (const auto& ref : spawned_group_members()) members.push_back(ref.pid);
    EXPECT_NE(std::find(members.begin(), members.end(), our_orphan), members.end());
    EXPECT_EQ(std::find(members.begin(), members.end(), foreign_orphan), members.end());
}

// Once a spawned child's group has ended, its id may come back with a process
// the shell never started that leads a group of its own; the exit kill must
// not take it. In a PID namespace of its own the probe can make the id come
// back at once.
TEST(SpawnedGroups, AnIdThatComesBackAfterTheGroupEndedIsNotOurs) {
    if (!std::filesystem::exists("/usr/bin/unshare")) GTEST_SKIP() << "needs unshare(1)";
    SpawnOptions probe;
    probe.program = "/usr/bin/unshare";
    probe.args = {
        "--user", "--map-root-user", "--pid", "--fork", "--mount-proc", CORVANE_PID_REUSE_PROBE, CORVANE_FAKE_SIDECAR};
    auto run = spawn(probe);
    ASSERT_TRUE(run) << run.error();
    const auto ended = run->wait_for(std::chrono::seconds(30));
    ASSERT_TRUE(ended && ended.value());
    EXPECT_EQ(ended.value()->code, 0) << ended.value()->text() << " (1: killed, 2: the id did not come back)";
}

// Adopted orphans are collected; children that have a waiter of their own (a
// spawned child its Child, a library's child that library) keep their status.
TEST(ReapAdoptedOrphans, LeavesChildrenThatOthersWaitFor) {
    AdoptingOrphans adopting;
    const pid_t libraries = ::fork();
    ASSERT_GE(libraries, 0);
    if (libraries == 0) ::_exit(3);
    SpawnOptions exits;
    exits.program = "sh";
    exits.args = {"-c", "exit 7"};
    auto spawned = spawn(exits);
    ASSERT_TRUE(spawned) << spawned.error();
    ASSERT_TRUE(corvane::testing::ends_within(static_cast<Pid>(libraries), std::chrono::seconds(5)));
    ASSERT_TRUE(corvane::testing::ends_within(spawned->pid(), std::chrono::seconds(5)));

    reap_adopted_orphans();

    int status = 0;
    ASSERT_EQ(::waitpid(libraries, &status, 0), libraries);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const auto ended = spawned->wait_for(std::chrono::seconds(5));
    ASSERT_TRUE(ended && ended.value());
    EXPECT_EQ(ended.value()->text(), "exit code: 7");
}

}  // namespace
}  // namespace corvane::platform
