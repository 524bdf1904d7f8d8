// corvane-sidecar-guard: runs one program for the shell and holds the
// program's whole family (the program, its children, whatever they start, in
// any session or process group) below itself, so that the shell can end the
// family as one and the family never outlives the shell.
//
//   corvane-sidecar-guard PATH ARGV0 [ARG]...   (the shell's socket as descriptor 3)
//
// The family ends
//   - when the shell asks (Terminate: SIGTERM to every process; Kill: SIGKILL
//     until none is left);
//   - when the shell goes, however it goes (its end of the socket closes: a
//     crash or SIGKILL included);
//   - when the guard gets SIGTERM, SIGINT or SIGHUP.
// The guard ends as soon as the family is empty. It writes nothing: the
// standard streams belong to the program. One thread.

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "corvane-core/platform/guard_protocol.hpp"
#include "family.hpp"

namespace {

using corvane::platform::guard::kControlFd;
using corvane::platform::guard::Kind;
using corvane::platform::guard::Message;

pid_t program = -1;

// Errors are ignored: a shell that has gone reads nothing any more.
void send(Message m, int pass_fd = -1) {
    iovec io{&m, sizeof m};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (pass_fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
    }
    while (::sendmsg(kControlFd, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {}
}

// Collects every child that has ended, telling the shell about the program.
// False once the guard has no child left: then the family is empty, since
// every process of it hangs below a child of the guard.
bool collect_ended() {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0) {
            if (errno == EINTR) continue;
            return errno != ECHILD;
        }
        if (info.si_pid == 0) return true;
        if (info.si_pid == program) send({Kind::Exited, info.si_code, info.si_status});
    }
}

void drain(int signals) {
    signalfd_siginfo info;
    while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {}
}

// Kills the family, again and again until it is empty (a process forked
// since a listing gets its signal in the next round), then ends the guard.
[[noreturn]] void end_family(int signals) {
    for (;;) {
        corvane::guard::signal_family(SIGKILL);
        if (!collect_ended()) std::exit(0);
        pollfd p{signals, POLLIN, 0};
        ::poll(&p, 1, 20);
        drain(signals);
    }
}

// The program's side of the fork: only calls that are safe between fork and exec.
[[noreturn]] void run_program(const char* path, char* const* argv, pid_t guard, int report) {
    // If the guard itself is killed, the program goes with it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != guard) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(path, argv);
    const int error = errno;
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {}
    ::_exit(127);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || ::fcntl(kControlFd, F_SETFD, FD_CLOEXEC) != 0) return 2;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, sig);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) {
        send({Kind::StartFailed, 0, errno});
        return 0;
    }

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        send({Kind::StartFailed, 0, errno});
        return 0;
    }
    const pid_t guard = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) run_program(argv[1], argv + 2, guard, report[1]);
    if (pid < 0) {
        send({Kind::StartFailed, 0, errno});
        return 0;
    }
    ::close(report[1]);
    int start_error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &start_error, sizeof start_error)) < 0 && errno == EINTR) {}
    ::close(report[0]);
    if (n > 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        send({Kind::StartFailed, 0, start_error});
        return 0;
    }
    program = pid;
    // The program is an unreaped child here, so its id is still its own.
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    send({Kind::Started, 0, pid}, handle);
    if (handle >= 0) ::close(handle);

    // Holding the program's streams would keep a reader of them from ever
    // seeing their end.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
        ::close(null);
    }

    for (;;) {
        pollfd p[2] = {{kControlFd, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            end_family(signals);
        }
        if (p[1].revents != 0) {
            signalfd_siginfo info;
            while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo != SIGCHLD) end_family(signals);
            }
            if (!collect_ended()) return 0;
        }
        if (p[0].revents != 0) {
            Message m{};
            const ssize_t got = ::recv(kControlFd, &m, sizeof m, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // The shell has gone (or speaks nonsense): nothing of its may stay.
            if (got != static_cast<ssize_t>(sizeof m) || m.kind == Kind::Kill) end_family(signals);
            if (m.kind == Kind::Terminate) corvane::guard::signal_family(SIGTERM);
        }
    }
}
