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
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "corvane-core/platform/processes.hpp"
#include "corvane-core/process/port_tools.hpp"

namespace {

int fail(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    return 2;
}

// Whether every other process of the namespace has ended (gone, or a zombie
// not yet collected). One that is still ending, such as the program's guard,
// may yet start a task (a sanitizer's at exit), which would take the id before
// the probe's fork.
bool others_ended() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::stol(name) == static_cast<long>(::getpid())) continue;
        std::ifstream stat(it->path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;  // gone meanwhile
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') continue;
        return false;
    }
    return !ec;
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
    const auto others_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!others_ended()) {
        if (std::chrono::steady_clock::now() > others_deadline) return fail("the guard did not end");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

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
