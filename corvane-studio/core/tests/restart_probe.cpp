// Restarts itself in place as the shell does, and reports what the restarted
// program finds. The tests of the restart read its standard output.
//
//   restart_probe leak       opens a descriptor without close-on-exec, restarts into "report"
//   restart_probe delete     deletes its own program file, restarts into "report"
//   restart_probe children   starts two children that end soon, restarts into "collect"
//
// report: "fds:" and each descriptor above 2 it holds, then "exe: <path>" (the
// path it was started from). collect: collects the earlier program's children
// as the shell does, starts a child of its own, then prints "own: <its exit
// code, or lost>" and "earlier left: <children other than its own still there
// after 5 s>". A restart that fails prints "restart failed".

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "corvane-core/platform/earlier_children.hpp"
#include "corvane-core/platform/proc_listing.hpp"
#include "corvane-core/platform/processes.hpp"
#include "corvane-core/shell/restart.hpp"

namespace {

using namespace corvane;

int restart_into(const char* argv0, const char* mode) {
    shell::restart_program({argv0, "--reset", mode});
    std::printf("restart failed\n");
    return 1;
}

int report() {
    std::string fds = "fds:";
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 2;
    while (const dirent* e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd <= 2 || fd == ::dirfd(dir)) continue;
        fds += " " + std::string(e->d_name);
    }
    ::closedir(dir);
    const auto exe = platform::current_executable();
    std::printf("%s\nexe: %s\n", fds.c_str(), exe ? exe->c_str() : "?");
    return 0;
}

std::size_t children_other_than(pid_t own) {
    std::size_t n = 0;
    for (const auto& st : platform::proc::all_stats()) {
        if (st.parent == static_cast<platform::Pid>(::getpid()) && st.pid != static_cast<platform::Pid>(own)) ++n;
    }
    return n;
}

int collect() {
    platform::collect_earlier_children();
    const pid_t own = ::fork();
    if (own == 0) ::_exit(7);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (children_other_than(own) > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int status = 0;
    const bool own_collected = ::waitpid(own, &status, 0) == own && WIFEXITED(status);
    std::printf("own: %s\nearlier left: %zu\n", own_collected ? std::to_string(WEXITSTATUS(status)).c_str() : "lost",
                children_other_than(own));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // As the shell does: the first thing, the path it was started from.
    (void)platform::current_executable();
    const std::string mode = argc > 1 ? argv[argc - 1] : "";
    if (mode == "report") return report();
    if (mode == "collect") return collect();
    if (mode == "leak") {
        // As a library that opens a file without close-on-exec.
        if (::dup2(::open("/dev/null", O_RDONLY), 20) < 0) return 2;
        return restart_into(argv[0], "report");
    }
    if (mode == "delete") {
        if (::unlink(platform::current_executable()->c_str()) != 0) return 2;
        return restart_into(argv[0], "report");
    }
    if (mode == "children") {
        for (int delay_ms : {0, 300}) {
            if (::fork() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                ::_exit(0);
            }
        }
        return restart_into(argv[0], "collect");
    }
    return 2;
}
