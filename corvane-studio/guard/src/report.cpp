/*
 * Sends each report, a failed start included, through one sendmsg path.
 */
#include "report.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace corvane::guard {

void tell_shell(platform::guard::Message m, int pass_fd) {
    iovec io{&m, sizeof m};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (pass_fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // CMSG_FIRSTHDR reads msg_controllen, so buffer and length must be set first.
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
    }
    // With MSG_NOSIGNAL a closed peer gives EPIPE, which ends the loop, not a SIGPIPE.
    while (::sendmsg(platform::guard::kControlFd, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {}
}

void tell_start_failed(const platform::StartFailure& failure) {
    // Step and error take the places of si_code and si_status in an Exited message.
    tell_shell({platform::guard::Kind::StartFailed, static_cast<std::int32_t>(failure.step), failure.error});
}

}  // namespace corvane::guard
