#include "holder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <initializer_list>

#include "corvane-core/platform/proc_listing.hpp"

namespace corvane::guard {
namespace {

namespace proc = platform::proc;

bool sent_from_family(const signalfd_siginfo& info) {
    // Only for these codes does the kernel fill in the sender: any process
    // may queue a signal (rt_sigqueueinfo) that names whatever sender it
    // likes. A sender in an outer PID namespace has no id here (0).
    const int code = info.ssi_code;
    if ((code != SI_USER && code != SI_TKILL) || info.ssi_pid == 0) return false;
    const auto self = static_cast<platform::Pid>(::getpid());
    return proc::has_ancestor(info.ssi_pid, [self](platform::Pid pid) { return pid == self; });
}

}  // namespace

int open_signals() {
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, sig);
    if (::sigprocmask(SIG_BLOCK, &handled, nullptr) != 0) return -1;
    return ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
}

bool stop_asked_from_outside(int signals) {
    bool from_outside = false;
    signalfd_siginfo info;
    while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo != SIGCHLD && !sent_from_family(info)) from_outside = true;
    }
    return from_outside;
}

void let_go_of_standard_streams() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::close(null);
}

}  // namespace corvane::guard
