/*
 * Starts real processes on Linux to check that a sidecar program and its descendants live and end
 * as one family, and that the shell learns how the program ended. Most tests start a fake sidecar,
 * find its family by process id, then signal or inspect its processes and wait with a time limit.
 * The chain of parents runs from the shell to the guard, the keeper and the program, and orphaned
 * children pass to the keeper. Where the starter itself has to die, a separate holder process
 * plays the shell, so the test runner survives.
 */
#include "corvane-core/platform/sidecar_family.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "test_support.hpp"

// POSIX leaves this declaration to the program. start_holder hands it to posix_spawn so that the
// holder gets the test's environment.
extern char** environ;

namespace corvane::platform {
namespace {

using corvane::testing::FakeSidecar;
using namespace std::chrono_literals;

bool has(const std::vector<ProcessRef>& refs, Pid pid) {
    return std::any_of(refs.begin(), refs.end(), [&](const ProcessRef& r) { return r.pid == pid; });
}

// Polls, because the kernel gives an orphan its new parent only once the old one has ended. The
// look comes before the deadline check, so even a zero timeout looks once, and a pid without
// process info counts as not there yet.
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
        // The empty string leaves the option out, which covers a child that stays where its parent
        // put it.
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
        // Signals take effect some time after they are sent, so the checks that follow are
        // meaningful only once the family has ended.
        EXPECT_TRUE(family->wait_ended(5s));
        EXPECT_FALSE(corvane::testing::is_alive(child));
        // The family object is still held here, yet a lookup by the program's id must no longer
        // find it.
        EXPECT_FALSE(find_family(fake.pid()));
    }
}

TEST(SidecarFamily, AChildWhoseParentEndedIsAdoptedByTheFamily) {
    auto fake = FakeSidecar::start({"--port", "0", "--child-port", "0"});
    const auto family = find_family(fake.pid());
    ASSERT_TRUE(family);
    const Pid child = fake.child_pids().at(0);
    // Ends the program alone. Its child keeps running and becomes an orphan, which is the state
    // under test.
    ASSERT_TRUE(family->program().force_stop());
    // Linux gives an orphan to its nearest living ancestor marked as a subreaper, or else to init.
    // Finding the keeper as parent shows that the child did not slip away to init.
    ASSERT_TRUE(parent_becomes(child, family->keeper_pid(), 5s));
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
    // The test process is the shell here, and the shell does not count as something it started.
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
    // Read without waiting: once the family has ended, the program's status must already be there.
    const auto status = family->program_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), "signal: 15 (SIGTERM)");
}

// However the family is stopped, the shell learns how its program ended: the
// program's status is reported before the processes that report it go.
TEST(SidecarFamily, EveryStopTellsHowTheProgramEnded) {
    enum class Stop {
        KillAll,
        TerminateAll,
        KillProgram,
        OutsiderToGuard,
        OutsiderToKeeper,
        GuardKilled,
        KeeperKilled
    };
    // The status is the program's, not that of the process that was signalled. A SIGTERM to the
    // guard or the keeper is thus expected to read SIGKILL, because the program is then killed and
    // not asked.
    struct Case {
        const char* name;
        Stop stop;
        const char* status;
    };
    const Case cases[] = {
        {"the shell kills the family", Stop::KillAll, "signal: 9 (SIGKILL)"},
        {"the shell asks the family to stop", Stop::TerminateAll, "signal: 15 (SIGTERM)"},
        {"the shell kills the program alone", Stop::KillProgram, "signal: 9 (SIGKILL)"},
        {"an outsider's SIGTERM reaches the guard", Stop::OutsiderToGuard, "signal: 9 (SIGKILL)"},
        {"an outsider's SIGTERM reaches the keeper", Stop::OutsiderToKeeper, "signal: 9 (SIGKILL)"},
        {"the guard is killed", Stop::GuardKilled, "signal: 9 (SIGKILL)"},
        {"the keeper is killed", Stop::KeeperKilled, "signal: 9 (SIGKILL)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = FakeSidecar::start({"--child-port", "0", "--child-detach", "session"});
        const auto family = find_family(fake.pid());
        ASSERT_TRUE(family);
        switch (c.stop) {
            case Stop::KillAll: family->kill_all(); break;
            case Stop::TerminateAll: family->terminate_all(); break;
            case Stop::KillProgram: ASSERT_TRUE(family->program().force_stop()); break;
            case Stop::OutsiderToGuard: ASSERT_EQ(::kill(static_cast<pid_t>(family->guard_pid()), SIGTERM), 0); break;
            case Stop::OutsiderToKeeper: ASSERT_EQ(::kill(static_cast<pid_t>(family->keeper_pid()), SIGTERM), 0); break;
            case Stop::GuardKilled: ASSERT_EQ(::kill(static_cast<pid_t>(family->guard_pid()), SIGKILL), 0); break;
            case Stop::KeeperKilled: ASSERT_EQ(::kill(static_cast<pid_t>(family->keeper_pid()), SIGKILL), 0); break;
        }
        const auto status = family->wait_program(5s);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->text(), c.status);
        // Killing the program alone leaves its child running and the family open, so this case
        // needs a stop of its own before wait_ended can succeed. The other cases bring the whole
        // family down themselves.
        if (c.stop == Stop::KillProgram) family->terminate_all();
        EXPECT_TRUE(family->wait_ended(5s));
        // Asked again after the guard and the keeper have gone, since their own ends must not
        // replace the status reported earlier.
        EXPECT_EQ(family->program_status()->text(), c.status);
        for (Pid child : fake.child_pids()) EXPECT_FALSE(corvane::testing::is_alive(child));
    }
}

// The keeper is spared only for a while: one that cannot report (stopped
// here) is ended after that, and the guard then tells how the program ended.
TEST(SidecarFamily, AKeeperThatCannotReportDoesNotHoldUpTheEnd) {
    auto fake = FakeSidecar::start({"--child-port", "0"});
    const auto family = find_family(fake.pid());
    ASSERT_TRUE(family);
    // SIGSTOP can be neither caught nor ignored, so the keeper still exists but can do nothing.
    ASSERT_EQ(::kill(static_cast<pid_t>(family->keeper_pid()), SIGSTOP), 0);
    family->kill_all();
    // The limit is longer than the usual 5s because the time for which the keeper is spared passes
    // first.
    EXPECT_TRUE(family->wait_ended(10s));
    const auto status = family->program_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), "signal: 9 (SIGKILL)");
    for (Pid child : fake.child_pids()) EXPECT_FALSE(corvane::testing::is_alive(child));
}

// A stand-in shell (family_holder) starts a fake sidecar whose children
// leave its group or session, and then dies without stopping anything.
struct Holder {
    pid_t pid = -1;
    std::string first_line;
};

// Starts a program with its standard output on a pipe and returns after its first line, without
// waiting for its end. The caller has to reap holder.pid. The program must be given as a path,
// since posix_spawn does not search PATH.
Holder start_holder(const std::string& program, const std::vector<std::string>& args) {
    int out[2];
    // Both ends close on exec. The copy that dup2 makes at descriptor 1 does not have that flag,
    // so it is the one end the program keeps.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> store{program};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of store, so they are taken once it is complete: a later
    // insert could move the strings. store also has to outlive the posix_spawn call.
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    Holder holder;
    EXPECT_EQ(::posix_spawn(&holder.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The test's own write end is closed by now, so read can report the end of the stream if the
    // holder's side closes without a newline, and the loop stops there with what it has.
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
    // An error line gives an empty list, so the callers' size checks fail and print the line
    // itself.
    if (word != "ready") return pids;
    unsigned pid = 0, port = 0;
    // For "ready 100 8001 child 101 8002" this takes 100, and the loop below then adds 101. The
    // ports are read just to step over them.
    words >> pid >> port;
    pids.push_back(pid);
    while (words >> word >> pid >> port) pids.push_back(pid);
    return pids;
}

TEST(SidecarFamily, EndsWithTheProcessThatStartedItHoweverThatEnds) {
    // how is the word passed to the holder: "wait" keeps it running until the test kills it,
    // "exit" lets it leave by itself.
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
        // The program and its two children.
        ASSERT_EQ(pids.size(), 3u) << holder.first_line;
        for (Pid pid : pids) ASSERT_TRUE(corvane::testing::is_alive(pid));
        if (c.killed) ::kill(holder.pid, SIGKILL);
        int status = 0;
        // Reaping the holder comes first, so that the five seconds for each process are counted
        // from a point where the starter is certainly gone.
        ASSERT_EQ(::waitpid(holder.pid, &status, 0), holder.pid);
        for (Pid pid : pids) EXPECT_TRUE(corvane::testing::ends_within(pid, 5s)) << pid << " outlived its starter";
    }
}

TEST(SidecarFamily, NothingStartsWithoutTheGuardBesideTheProgram) {
    corvane::testing::TempDir dir;
    const auto holder = dir.path() / "family_holder";
    // The copy stands alone in a new folder. The expected error names a guard in that same folder,
    // so the guard is looked for beside the running program and not where the tests were built.
    std::filesystem::copy_file(CORVANE_FAMILY_HOLDER, holder);
    auto run = start_holder(holder.string(), {"exit", CORVANE_FAKE_SIDECAR, "--port", "0"});
    int status = 0;
    ASSERT_EQ(::waitpid(run.pid, &status, 0), run.pid);
    // The holder reports a failed start through exit code 3 and an error on its first line, where
    // "ready" would otherwise stand.
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(run.first_line,
              "error: cannot run " + (dir.path() / "corvane-sidecar-guard").string() + ": No such file or directory");
}

// What a started program's processes hold open, by descriptor number.
std::map<int, std::string> descriptors(Pid pid) {
    std::map<int, std::string> out;
    const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/fd";
    // Each entry in this folder is a link named after a descriptor number. The iterator throws if
    // the process is gone, which fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        // A descriptor can be closed between the listing and the reading of its link. It is kept
        // as "?" so that it still counts towards the size.
        out[std::stoi(entry.path().filename().string())] = ec ? "?" : target.string();
    }
    return out;
}

std::string listing(const std::map<int, std::string>& fds) {
    std::string out;
    for (const auto& [fd, target] : fds) out += std::to_string(fd) + " -> " + target + "\n";
    return out;
}

// A library of the shell's may open a file without close-on-exec: the started
// program gets its standard streams and nothing else, its guard only its
// socket besides (and descriptors it makes itself: signalfds and pidfds, whose
// names tell no two apart, and a pipe of its own).
TEST(SidecarFamily, AStartedProgramHoldsNothingOfTheStarters) {
    corvane::testing::TempDir dir;
    const auto leaked_path = dir.path() / "opened-without-close-on-exec";
    // The temporary stream is closed at the end of this statement, so the one descriptor left on
    // the file is the one opened next.
    std::ofstream(leaked_path) << "x";
    // No O_CLOEXEC, so an exec would pass this descriptor on unless the start closes it. The pipe
    // below is made the same way.
    const int leaked = ::open(leaked_path.c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);
    int leaked_pipe[2];
    ASSERT_EQ(::pipe(leaked_pipe), 0);

    auto fake = FakeSidecar::start({});
    const auto family = find_family(fake.pid());
    ASSERT_TRUE(family);
    const auto program = descriptors(fake.pid());
    // Three entries together with 0, 1 and 2 being present mean exactly the standard streams.
    EXPECT_EQ(program.size(), 3u) << listing(program);
    for (int fd : {0, 1, 2}) EXPECT_TRUE(program.contains(fd)) << listing(program);

    // Compared by target and not by number, because a leaked file could sit at another number in
    // the guard.
    std::set<std::string> starters;
    for (const auto& [fd, target] : descriptors(static_cast<Pid>(::getpid()))) starters.insert(target);
    // Shows that the leaked file can be seen in such a listing at all. Without that, its absence
    // from the guard's would prove nothing.
    ASSERT_TRUE(starters.contains(leaked_path.string()));
    for (Pid holder : {family->guard_pid(), family->keeper_pid()}) {
        const auto held = descriptors(holder);
        for (const auto& [fd, target] : held) {
            // Numbers up to kControlFd are the streams and the socket the guard is meant to hold,
            // and a stream may well share its target with one of the starter's.
            if (fd <= guard::kControlFd || target.starts_with("anon_inode:")) continue;
            EXPECT_FALSE(starters.contains(target)) << "the guard " << holder << " holds\n" << listing(held);
        }
    }
    ::close(leaked);
    ::close(leaked_pipe[0]);
    ::close(leaked_pipe[1]);
}

Pid parent_of(Pid pid) {
    const auto info = process_info(pid);
    // 0 stands for no answer, which cannot be mistaken for the holder's id in the check further
    // down.
    return info ? info->parent : 0;
}

// Without close_range (an older kernel, a seccomp profile that leaves it out)
// programs still start, and still get nothing of their starter's. The
// stand-in shell inherits a file opened without close-on-exec.
TEST(SidecarFamily, ProgramsStartWithNothingOfTheStartersWithoutCloseRange) {
    corvane::testing::TempDir dir;
    const auto leaked_path = dir.path() / "opened-without-close-on-exec";
    std::ofstream(leaked_path) << "x";
    const int leaked = ::open(leaked_path.c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);
    // The holder inherits the leaked file because it is open here without close-on-exec, and the
    // test can then close its own copy. The family holder runs as an argument of the wrapper.
    auto holder = start_holder(CORVANE_WITHOUT_CLOSE_RANGE, {CORVANE_FAMILY_HOLDER, "wait", CORVANE_FAKE_SIDECAR});
    ::close(leaked);
    const auto pids = pids_in(holder.first_line);
    EXPECT_EQ(pids.size(), 1u) << holder.first_line;
    // A plain if and not a fatal check, because leaving the test early would skip the kill below
    // and the waiting holder would stay behind.
    if (pids.size() == 1) {
        const Pid program = pids[0];
        // The family belongs to the holder's process, so its guard and keeper are found by walking
        // up the parents.
        const Pid keeper = parent_of(program);
        const Pid guard = parent_of(keeper);
        // Holds only if the wrapper turns into the family holder under the same process id, and
        // does not start it as a child.
        EXPECT_EQ(parent_of(guard), static_cast<Pid>(holder.pid));
        const auto held = descriptors(program);
        EXPECT_EQ(held.size(), 3u) << listing(held);
        for (Pid process : {guard, keeper}) {
            const auto theirs = descriptors(process);
            for (const auto& [fd, target] : theirs) EXPECT_NE(target, leaked_path.string()) << listing(theirs);
        }
    }
    ::kill(holder.pid, SIGKILL);
    ASSERT_EQ(::waitpid(holder.pid, nullptr, 0), holder.pid);
    for (Pid pid : pids) EXPECT_TRUE(corvane::testing::ends_within(pid, 5s));
}

// A start that fails before the guard runs says which step failed.
TEST(SidecarFamily, AFailedStartNamesTheStepThatFailed) {
    struct Case {
        const char* name;
        SpawnOptions options;
        // The step that failed comes first, then the system's text for the error, here those of
        // ENOENT and EBADF.
        std::string error;
    };
    SpawnOptions no_folder;
    // The program itself exists, so the folder is the one thing that can fail.
    no_folder.program = CORVANE_FAKE_SIDECAR;
    no_folder.working_dir = "/nonexistent/folder";
    SpawnOptions closed_output;
    closed_output.program = CORVANE_FAKE_SIDECAR;
    // A number no descriptor can have.
    closed_output.out = Stdio::to_fd(std::numeric_limits<int>::max());
    const Case cases[] = {
        {"a working folder that does not exist", no_folder,
         "cannot enter the working folder /nonexistent/folder: No such file or directory"},
        {"a standard output that is no descriptor", closed_output,
         "cannot set up the standard output: Bad file descriptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = spawn(c.options);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error(), c.error);
    }
}

// A started program that signals its own process group (a wrapper script's
// `kill 0`), or its guard, does not end its family; a signal from outside the
// family does. The member is a script that ignores these signals itself and
// sends what the test writes to it. A queued signal names whatever sender its
// sender chose, so it counts as from outside whomever it names.
TEST(SidecarFamily, ASignalEndsTheFamilyOnlyWhenItComesFromOutside) {
    // OwnGroup is the group of the script itself, and GuardsGroup is the one the guard belongs to.
    enum class Target { OwnGroup, Guard, GuardsGroup, Keeper };
    enum class From { Member, Outsider, OutsiderNamingTheProgram };
    struct Case {
        const char* name;
        From from;
        Target target;
        int sig;
        bool ends;
    };
    const Case cases[] = {
        {"a member signals its own group: SIGHUP", From::Member, Target::OwnGroup, SIGHUP, false},
        {"a member signals its own group: SIGTERM", From::Member, Target::OwnGroup, SIGTERM, false},
        {"a member signals its own group: SIGINT", From::Member, Target::OwnGroup, SIGINT, false},
        {"a member signals the guard", From::Member, Target::Guard, SIGTERM, false},
        {"a member signals the guard's group", From::Member, Target::GuardsGroup, SIGHUP, false},
        {"a member signals the keeper", From::Member, Target::Keeper, SIGTERM, false},
        {"an outsider signals the guard: SIGTERM", From::Outsider, Target::Guard, SIGTERM, true},
        {"an outsider signals the guard: SIGHUP", From::Outsider, Target::Guard, SIGHUP, true},
        {"an outsider signals the guard's group", From::Outsider, Target::GuardsGroup, SIGINT, true},
        {"an outsider signals the keeper", From::Outsider, Target::Keeper, SIGTERM, true},
        {"an outsider queues SIGTERM to the guard as if from the program", From::OutsiderNamingTheProgram,
         Target::Guard, SIGTERM, true},
        {"an outsider queues SIGHUP to the keeper as if from the program", From::OutsiderNamingTheProgram,
         Target::Keeper, SIGHUP, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int in[2], out[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        SpawnOptions options;
        options.program = "/bin/sh";
        // The script prints "ready" after its trap is set, so it can survive its own signals from
        // then on. Each line it reads is a process id and a signal name, and it answers with the
        // exit status of kill. The "--" keeps a negative id, which means a group, from being taken
        // as an option.
        options.args = {"-c",
                        "trap '' HUP INT TERM; echo ready; "
                        "while read pid sig; do kill -s \"$sig\" -- \"$pid\"; echo \"sent $?\"; done"};
        options.in = Stdio::to_fd(in[0]);
        options.out = Stdio::to_fd(out[1]);
        auto child = spawn(options);
        ::close(in[0]);
        ::close(out[1]);
        ASSERT_TRUE(child) << child.error();
        const auto family = child->family();
        // Reads one byte at a time so that nothing beyond the newline is taken from the pipe; the
        // next answer is left for the next call.
        auto read_line = [&] {
            std::string line;
            char ch;
            while (::read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
            return line;
        };
        // Waits until the script ignores the signals. One sent earlier could end it and spoil the
        // case.
        ASSERT_EQ(read_line(), "ready");

        // Stays 0 for OwnGroup, since kill takes 0 as the sender's own process group. The request
        // for the first case is thus "0 HUP".
        Pid target = 0;
        if (c.target == Target::Guard) target = family->guard_pid();
        if (c.target == Target::Keeper) target = family->keeper_pid();
        if (c.target == Target::GuardsGroup)
            target = static_cast<Pid>(::getpgid(static_cast<pid_t>(family->guard_pid())));
        if (c.from == From::Member) {
            // A minus sign addresses the whole group: for group 1234 the request begins with
            // "-1234".
            const std::string who =
                c.target == Target::GuardsGroup ? "-" + std::to_string(target) : std::to_string(target);
            // sigabbrev_np, a glibc function, gives the name without its SIG prefix, such as
            // "TERM", which is the form kill -s takes.
            const std::string request = who + " " + sigabbrev_np(c.sig) + "\n";
            ASSERT_EQ(::write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
            // The answer shows that the signal was sent and that the script outlived it, so the
            // wait below starts after the signal and not before.
            EXPECT_EQ(read_line(), "sent 0");
        } else if (c.from == From::Outsider) {
            // The test process sends this itself. Although it started the family, it counts as
            // outside it.
            const pid_t to = c.target == Target::GuardsGroup ? -static_cast<pid_t>(target) : static_cast<pid_t>(target);
            ASSERT_EQ(::kill(to, c.sig), 0);
        } else {
            // What sigqueue sends, with a sender of the test's choosing.
            siginfo_t info{};
            // sigqueue would fill in the test's own process id, so the record is built by hand and
            // given to the system call directly. The kernel accepts a chosen si_pid with SI_QUEUE,
            // and here it names the program, which is a member.
            info.si_signo = c.sig;
            info.si_code = SI_QUEUE;
            info.si_pid = static_cast<pid_t>(child->pid());
            info.si_uid = ::getuid();
            ASSERT_EQ(::syscall(SYS_rt_sigqueueinfo, static_cast<pid_t>(target), c.sig, &info), 0);
        }
        if (c.ends) {
            EXPECT_TRUE(family->wait_ended(5s));
        } else {
            // The full second has to pass without an end, which gives a mistaken shutdown time to
            // show itself.
            EXPECT_FALSE(family->wait_ended(1s));
            EXPECT_TRUE(family->program().running());
        }
        ::close(in[1]);
        ::close(out[0]);
        // Clears away the families that were meant to survive. It is a kill and not a request
        // because the script ignores SIGTERM.
        family->kill_all();
        EXPECT_TRUE(family->wait_ended(5s));
    }
}

// One SIGKILL, of the guard or of its keeper, must not let the family go.
// The sidecar's children are daemons, left without their parent.
TEST(SidecarFamily, AKilledGuardOrKeeperStillEndsTheWholeFamily) {
    for (const bool guard : {true, false}) {
        SCOPED_TRACE(guard ? "the guard killed" : "the keeper killed");
        auto fake = FakeSidecar::start({"--child-port", "0", "--child-port", "0", "--child-detach", "session"});
        const auto family = find_family(fake.pid());
        ASSERT_TRUE(family);
        // The ids are collected before the kill, while the whole family is still there to be
        // listed.
        std::vector<Pid> pids = fake.child_pids();
        pids.push_back(fake.pid());
        const Pid killed = guard ? family->guard_pid() : family->keeper_pid();
        // SIGKILL leaves its target no chance to clean up, so the one of the two that survives has
        // to end the rest.
        ASSERT_EQ(::kill(static_cast<pid_t>(killed), SIGKILL), 0);
        ASSERT_TRUE(family->wait_ended(5s));
        // Ended means that nothing of the family is left.
        for (Pid pid : pids) EXPECT_FALSE(corvane::testing::is_alive(pid)) << pid << " outlived the killed " << killed;
    }
}

}  // namespace
}  // namespace corvane::platform
