#include "report.hpp"

#include <sys/socket.h>

#include <cerrno>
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
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
    }
    while (::sendmsg(platform::guard::kControlFd, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {}
}

}  // namespace corvane::guard
