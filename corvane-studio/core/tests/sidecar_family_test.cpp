#include "corvane-core/platform/sidecar_family.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "test_support.hpp"

extern char** environ;

namespace corvane::platform {
namespace {

using corvane::testing::FakeSidecar;
using namespace std::chrono_literals;

bool has(const std::vector<ProcessRef>& refs, Pid pid) {
    return std::any_of(refs.begin(), refs.end(), [&](const ProcessRef& r) { return r.pid == pid; });
}

bool parent_becomes(Pid pid, Pid parent, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto info = process_info(pid);
        if (info && info->parent == parent) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// However a sidecar's child leaves its parent's process group (or its parent
// altogether), it stays in the family: known as the shell's, and ended with it.
TEST(SidecarFamily, ChildrenThatLeaveTheirGroupOrSessionStayInTheFamily) {
    for (const char* detach : {"", "group", "session"}) {
        SCOPED_TRACE(detach);
        std::vector<std::string> args{"--port", "0", "--child-port", "0"};
        if (*detach != '\0') args.insert(args.end(), {"--child-detach", detach});
        auto fake = FakeSidecar::start(args);
        const auto family = find_family(fake.pid());
        ASSERT_TRUE(family);
        const Pid child = fake.child_pids().at(0);
        EXPECT_TRUE(has(family->members(), fake.pid()));
        EXPECT_TRUE(has(family->members(), child));
        EXPECT_TRUE(started_by_this_shell(fake.pid()));
        EXPECT_TRUE(started_by_this_shell(child));

        family->kill_all();
        EXPECT_TRUE(family->wait_ended(5s));
        EXPECT_FALSE(corvane::testing::is_alive(child));
        EXPECT_FALSE(find_family(fake.pid()));
    }
}

TEST(SidecarFamily, AChildWhoseParentEndedIsAdoptedByTheFamily) {
    auto fake = FakeSidecar::start({"--port", "0", "--child-port", "0"});
    const auto family = find_family(fake.pid());
    ASSERT_TRUE(family);
    const Pid child = fake.child_pids().at(0);
    ASSERT_TRUE(family->program().force_stop());
    ASSERT_TRUE(parent_becomes(child, family->guard_pid(), 5s));
    EXPECT_TRUE(started_by_this_shell(child));
    // The program's end is known while the rest of its family runs on.
    const auto status = family->wait_program(5s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), "signal: 9 (SIGKILL)");
    EXPECT_FALSE(family->ended());

    family->terminate_all();
    EXPECT_TRUE(family->wait_ended(5s));
}

TEST(SidecarFamily, ProcessesOfNoFamilyAreNotTheShells) {
    auto foreign = FakeSidecar::start({"--port", "0", "--child-port", "0"}, FakeSidecar::Origin::Foreign);
    EXPECT_FALSE(started_by_this_shell(foreign.pid()));
    EXPECT_FALSE(started_by_this_shell(foreign.child_pids().at(0)));
    EXPECT_FALSE(started_by_this_shell(static_cast<Pid>(::getpid())));
    EXPECT_FALSE(find_family(foreign.pid()));
}

TEST(SidecarFamily, TerminateAllAsksEveryProcessOfTheFamily) {
    auto fake =
        FakeSidecar::start({"--port", "0", "--child-port", "0", "--child-port", "0", "--child-detach", "session"});
    const auto family = find_family(fake.pid());
    ASSERT_TRUE(family);
    family->terminate_all();
    EXPECT_TRUE(family->wait_ended(5s));
    for (Pid child : fake.child_pids()) EXPECT_FALSE(corvane::testing::is_alive(child));
    const auto status = family->program_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), "signal: 15 (SIGTERM)");
}

// A stand-in shell (family_holder) starts a fake sidecar whose children
// leave its group or session, and then dies without stopping anything.
struct Holder {
    pid_t pid = -1;
    std::string first_line;
};

Holder start_holder(const std::string& program, const std::vector<std::string>& args) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> store{program};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    Holder holder;
    EXPECT_EQ(::posix_spawn(&holder.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') holder.first_line.push_back(c);
    ::close(out[0]);
    return holder;
}

// "ready <pid> <port> child <pid> <port>..." → every process id in it.
std::vector<Pid> pids_in(const std::string& ready) {
    std::istringstream words(ready);
    std::string word;
    std::vector<Pid> pids;
    words >> word;
    if (word != "ready") return pids;
    unsigned pid = 0, port = 0;
    words >> pid >> port;
    pids.push_back(pid);
    while (words >> word >> pid >> port) pids.push_back(pid);
    return pids;
}

TEST(SidecarFamily, EndsWithTheProcessThatStartedItHoweverThatEnds) {
    struct Case {
        const char* name;
        const char* how;
        bool killed;
        const char* detach;
    };
    const Case cases[] = {
        {"killed, children in sessions of their own", "wait", true, "session"},
        {"killed, children in groups of their own", "wait", true, "group"},
        {"left without a stop", "exit", false, "session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto holder = start_holder(CORVANE_FAMILY_HOLDER, {c.how, CORVANE_FAKE_SIDECAR, "--port", "0", "--child-port",
                                                           "0", "--child-port", "0", "--child-detach", c.detach});
        const auto pids = pids_in(holder.first_line);
        ASSERT_EQ(pids.size(), 3u) << holder.first_line;
        for (Pid pid : pids) ASSERT_TRUE(corvane::testing::is_alive(pid));
        if (c.killed) ::kill(holder.pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(holder.pid, &status, 0), holder.pid);
        for (Pid pid : pids) EXPECT_TRUE(corvane::testing::ends_within(pid, 5s)) << pid << " outlived its starter";
    }
}

TEST(SidecarFamily, NothingStartsWithoutTheGuardBesideTheProgram) {
    corvane::testing::TempDir dir;
    const auto holder = dir.path() / "family_holder";
    std::filesystem::copy_file(CORVANE_FAMILY_HOLDER, holder);
    auto run = start_holder(holder.string(), {"exit", CORVANE_FAKE_SIDECAR, "--port", "0"});
    int status = 0;
    ASSERT_EQ(::waitpid(run.pid, &status, 0), run.pid);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(run.first_line,
              "error: cannot run " + (dir.path() / "corvane-sidecar-guard").string() + ": No such file or directory");
}

}  // namespace
}  // namespace corvane::platform
