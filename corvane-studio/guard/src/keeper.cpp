#include "keeper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "corvane-core/platform/close_descriptors.hpp"
#include "corvane-core/platform/proc_listing.hpp"
#include "corvane-core/platform/start_failure.hpp"
#include "family.hpp"
#include "holder.hpp"
#include "report.hpp"

namespace corvane::guard {
namespace {

using platform::fail_start;
using platform::StartStep;
using platform::guard::Kind;

// The program's side of the fork: only calls that are safe between fork and exec.
[[noreturn]] void run_program(const char* path, char* const* argv, pid_t keeper, int report, int descriptors) {
    // If the keeper itself is killed, the program goes with it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_start(report, StartStep::Setup, errno);
    if (::getppid() != keeper) ::_exit(127);
    // A group of its own: a program that signals its group (`kill 0`)
    // reaches neither the keeper nor the guard.
    if (::setpgid(0, 0) != 0) fail_start(report, StartStep::ProcessGroup, errno);
    // The standard streams and nothing else of what the guard got or made.
    platform::close_descriptors_from(STDERR_FILENO + 1, descriptors, platform::Release::Now, report);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(path, argv);
    fail_start(report, StartStep::Exec, errno);
}

// Tells the shell, and ends the keeper: nothing runs.
[[noreturn]] void failed_start(const platform::StartFailure& failure) {
    tell_start_failed(failure);
    ::_exit(0);
}

}  // namespace

// A child of the guard's that never runs another program: it ends with
// _exit, leaving the guard's exit handlers alone.
void run_keeper(const char* path, char* const* argv, pid_t guard, int tell_guard) {
    // A group of its own too: a kill of the guard's group leaves the keeper.
    ::setpgid(0, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // While the guard is still our parent, the handle is on the guard. If it
    // has gone already, nothing has been started: there is nothing to keep.
    const int guard_handle = platform::proc::open_pidfd(static_cast<platform::Pid>(guard));
    if (guard_handle < 0 || ::getppid() != guard) ::_exit(0);

    const int signals = open_signals();
    int report[2];
    if (signals < 0 || ::pipe2(report, O_CLOEXEC) != 0) failed_start({StartStep::Setup, errno});
    const int descriptors = platform::descriptor_limit();
    const pid_t keeper = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) run_program(path, argv, keeper, report[1], descriptors);
    if (pid < 0) failed_start({StartStep::Setup, errno});
    ::close(report[1]);
    const auto failure = platform::read_start_failure(report[0]);
    ::close(report[0]);
    if (failure) {
        platform::proc::reap(static_cast<platform::Pid>(pid));
        failed_start(*failure);
    }
    // The guard first: once the shell knows the program, the guard does too.
    while (::write(tell_guard, &pid, sizeof pid) < 0 && errno == EINTR) {}
    ::close(tell_guard);
    // The program is an unreaped child here, so its id is still its own.
    const int handle = platform::proc::open_pidfd(static_cast<platform::Pid>(pid));
    tell_shell({Kind::Started, keeper, pid}, handle);
    if (handle >= 0) ::close(handle);

    let_go_of_standard_streams();

    const auto ended = [pid](const siginfo_t& info) {
        if (info.si_pid == pid) tell_shell({Kind::Exited, info.si_code, info.si_status});
    };
    const auto end_all = [&] {
        end_family(signals, ended);
        ::_exit(0);
    };
    for (;;) {
        pollfd p[2] = {{guard_handle, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            end_all();
        }
        // The guard has ended before the keeper: it was killed.
        if (p[0].revents != 0) end_all();
        if (p[1].revents != 0) {
            if (stop_asked_from_outside(signals)) end_all();
            if (!collect_ended(ended)) ::_exit(0);
        }
    }
}

}  // namespace corvane::guard
