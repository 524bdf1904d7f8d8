#include "family.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "corvane-core/platform/proc_listing.hpp"

namespace corvane::guard {

std::size_t signal_family(int sig) {
    namespace proc = platform::proc;
    const auto self = static_cast<platform::Pid>(::getpid());
    const auto stats = proc::all_stats();
    const auto me = std::find_if(stats.begin(), stats.end(), [&](const proc::Stat& st) { return st.pid == self; });
    if (me == stats.end()) return 0;
    std::size_t signalled = 0;
    for (const auto& member : proc::subtree(stats, me->ref())) {
        if (member.pid == self) continue;
        const int fd = proc::open_pidfd(member);
        if (fd < 0) continue;  // ended since the listing, or its id is another's now
        if (::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0) ++signalled;
        ::close(fd);
    }
    return signalled;
}

}  // namespace corvane::guard
