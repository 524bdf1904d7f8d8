// Makes the id of a spawned child that has ended come back at once as a
// process that leads a group of its own, and tells whether the shell's exit
// kill would take that process. Run as the first process of a PID namespace
// of its own, with /proc mounted for it (unshare -rpf --mount-proc), where
// /proc/sys/kernel/ns_last_pid may be written.
//
//   pid_reuse_probe PROGRAM   (PROGRAM: runs until killed)
//
// Exit status 0: left alone; 1: killed as though the shell had started it;
// 2: the id could not be made to come back (the reason on stderr).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "corvane-core/platform/processes.hpp"
#include "corvane-core/platform/sidecar_family.hpp"
#include "corvane-core/process/port_tools.hpp"

namespace {

int fail(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    if (argc != 2) return fail("usage: pid_reuse_probe PROGRAM");
    platform::SpawnOptions options;
    options.program = argv[1];
    auto child = platform::spawn(options);
    if (!child) return fail("cannot spawn");
    const platform::Pid id = child->pid();
    if (!child->kill()) return fail("cannot kill");
    const auto ended = child->wait_for(std::chrono::seconds(5));
    if (!ended || !ended.value()) return fail("no exit");
    // Until the whole family has ended, the guard's processes may still take
    // ids (the sanitizer's leak check at their exit starts a task).
    if (!child->family()->wait_ended(std::chrono::seconds(5))) return fail("the family did not end");

    {
        std::ofstream last("/proc/sys/kernel/ns_last_pid");
        last << id - 1;
        if (!last.flush()) return fail("cannot write ns_last_pid");
    }
    const pid_t other = ::fork();
    if (other < 0) return fail("fork");
    if (other == 0) {
        ::setpgid(0, 0);
        for (;;) ::pause();
    }
    ::setpgid(other, other);
    if (static_cast<platform::Pid>(other) != id) {
        ::kill(other, SIGKILL);
        return fail("the id did not come back");
    }

    // A kill is sent before kill_started_processes returns; the paused
    // process then ends within moments.
    process::kill_started_processes();
    bool killed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!killed && std::chrono::steady_clock::now() < deadline) {
        killed = ::waitpid(other, nullptr, WNOHANG) == other;
        if (!killed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!killed) {
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
    }
    return killed ? 1 : 0;
}
