// corvane-sidecar-guard: runs one program for the shell and holds the
// program's whole family (the program, its children, whatever they start, in
// any session or process group) below itself, so that the shell can end the
// family as one and the family never outlives the shell.
//
//   corvane-sidecar-guard PATH ARGV0 [ARG]...   (the shell's socket as descriptor 3)
//
// Two processes hold the family: the guard, which the shell started and which
// talks to it, and the guard's child, the keeper (keeper.hpp), which runs the
// program. The program gets a process group of its own. The guard ends the
// family
//   - when the shell asks (Terminate: SIGTERM to every process; Kill: SIGKILL
//     until none is left);
//   - when the shell goes, however it goes (its end of the socket closes: a
//     crash or SIGKILL included);
//   - when the keeper ends while the family has not (the keeper was killed);
//   - when it gets SIGTERM, SIGINT or SIGHUP from outside the family. The
//     same signals from a process of the family (a sidecar that names the
//     guard by its id or its process group) are ignored.
// Ending the family, the guard spares the keeper until the keeper has
// collected the program and told the shell how it ended (for a bounded time),
// and ends it last; the guard tells it itself when the keeper was killed. The
// guard ends as soon as the family is empty. It writes nothing: the standard
// streams belong to the program. One thread.

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "corvane-core/platform/guard_protocol.hpp"
#include "family.hpp"
#include "holder.hpp"
#include "keeper.hpp"
#include "report.hpp"

namespace {

using corvane::guard::end_family;
using corvane::guard::run_keeper;
using corvane::guard::tell_shell;
using corvane::platform::StartStep;
using corvane::platform::guard::kControlFd;
using corvane::platform::guard::Kind;
using corvane::platform::guard::Message;

// The program's id, as the keeper tells it; 0 while it has not (and for
// good when the keeper ended without a word).
class ProgramId {
public:
    explicit ProgramId(int from_keeper) : from_keeper_(from_keeper) {}
    pid_t get() {
        if (from_keeper_ < 0) return pid_;
        pid_t told = 0;
        const ssize_t n = ::read(from_keeper_, &told, sizeof told);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        if (n == static_cast<ssize_t>(sizeof told)) pid_ = told;
        ::close(from_keeper_);
        from_keeper_ = -1;
        return pid_;
    }

private:
    int from_keeper_;
    pid_t pid_ = 0;
};

// Tells the shell that nothing runs; main's result.
int failed_setup(int error) {
    corvane::guard::tell_start_failed({StartStep::Setup, error});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || ::fcntl(kControlFd, F_SETFD, FD_CLOEXEC) != 0) return 2;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    const int signals = corvane::guard::open_signals();
    int ids[2];
    if (signals < 0 || ::pipe2(ids, O_CLOEXEC) != 0) return failed_setup(errno);
    const pid_t guard = ::getpid();
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        ::close(signals);
        ::close(ids[0]);
        run_keeper(argv[1], argv + 2, guard, ids[1]);
    }
    if (keeper < 0) return failed_setup(errno);
    ::close(ids[1]);
    // Read when a child that may be the program has ended: by then the
    // keeper has either written or ended.
    ::fcntl(ids[0], F_SETFL, O_NONBLOCK);
    ProgramId program(ids[0]);

    corvane::guard::let_go_of_standard_streams();

    // The keeper collects the program and tells the shell how it ended. Only
    // when the keeper was killed first does the program, ended by the
    // keeper's end, come to the guard, which tells it then.
    bool keeper_ended = false;
    const auto ended = [&](const siginfo_t& info) {
        if (info.si_pid == keeper) keeper_ended = true;
        else if (info.si_pid == program.get()) tell_shell({Kind::Exited, info.si_code, info.si_status});
    };
    // The keeper goes last, once it has told how the program ended.
    const auto end_all = [&] {
        end_family(signals, ended, keeper_ended ? 0 : keeper);
        std::exit(0);
    };
    for (;;) {
        pollfd p[2] = {{kControlFd, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            end_all();
        }
        if (p[1].revents != 0) {
            if (corvane::guard::stop_asked_from_outside(signals)) end_all();
            // Whatever the keeper has left (nothing, when it ended with the
            // family) is ended here.
            if (!corvane::guard::collect_ended(ended) || keeper_ended) end_all();
        }
        if (p[0].revents != 0) {
            Message m{};
            const ssize_t got = ::recv(kControlFd, &m, sizeof m, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // The shell has gone (or speaks nonsense): nothing of its may stay.
            if (got != static_cast<ssize_t>(sizeof m) || m.kind == Kind::Kill) end_all();
            // The keeper is no process of the program's: it stays to collect them.
            if (m.kind == Kind::Terminate) corvane::guard::signal_family(SIGTERM, keeper);
        }
    }
}
