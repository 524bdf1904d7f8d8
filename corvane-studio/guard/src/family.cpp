/*
 * Ends a process tree from above. end_family works in rounds: signal_family lists the processes
 * and signals those below the caller, collect_ended reaps the children that have ended, and a
 * short wait follows. The rounds stop once the caller has no child left.
 */
#include "family.hpp"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>

#include "corvane-core/platform/proc_listing.hpp"

namespace corvane::guard {

namespace proc = platform::proc;

std::size_t signal_family(int sig, pid_t spare) {
    const auto self = static_cast<platform::Pid>(::getpid());
    const auto stats = proc::all_stats();
    const auto me = std::find_if(stats.begin(), stats.end(), [&](const proc::Stat& st) { return st.pid == self; });
    if (me == stats.end()) return 0;
    std::size_t signalled = 0;
    for (const auto& member : proc::subtree(stats, me->ref())) {
        if (member.pid == self || member.pid == static_cast<platform::Pid>(spare)) continue;
        const int fd = proc::open_pidfd(member);
        if (fd < 0) continue;  // ended since the listing, or its id is another's now
        if (::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0) ++signalled;
        ::close(fd);
    }
    return signalled;
}

bool collect_ended(const std::function<void(const siginfo_t&)>& ended) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0) {
            if (errno == EINTR) continue;
            // ECHILD means no child is left; after another error the caller goes on as if some
            // were.
            return errno != ECHILD;
        }
        // With WNOHANG, waitid also succeeds when no child has ended yet, and si_pid then stays 0.
        if (info.si_pid == 0) return true;
        ended(info);
    }
}

void end_family(int signals, const std::function<void(const siginfo_t&)>& ended, pid_t last) {
    const auto spare_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLastOneBoundMs);
    const auto note = [&](const siginfo_t& info) {
        // Once collected, its id may pass to another process, which must not be spared.
        if (info.si_pid == last) last = 0;
        ended(info);
    };
    for (;;) {
        if (last != 0 && std::chrono::steady_clock::now() >= spare_until) last = 0;
        signal_family(SIGKILL, last);
        if (!collect_ended(note)) return;
        // A signal ends the wait early; otherwise the next listing comes after 20 ms.
        pollfd p{signals, POLLIN, 0};
        ::poll(&p, 1, 20);
        signalfd_siginfo info;
        // Empties the signalfd, or the next poll would return at once. Stop signals are dropped
        // too, since the family is ending anyway.
        while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {}
    }
}

}  // namespace corvane::guard
