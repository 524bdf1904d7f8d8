#pragma once
// Closing what a program about to be executed must not get: every descriptor
// from a number up, whether or not the library that opened it asked for
// close-on-exec. close_range does it in one call; a kernel without it (before
// Linux 5.9, or a seccomp profile that leaves it out) or without its
// close-on-exec flag (before 5.11) gets each number up to the descriptor
// limit done one by one.
//
// descriptor_limit runs before a fork, on any thread. close_descriptors_from
// only makes calls that are safe between fork and exec (no allocation, no
// folder listing), so the forked child's only thread may run it; any thread
// may run it otherwise.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>

namespace corvane::platform {

//! What becomes of the descriptors.
enum class Release {
    Now,     //!< closed at once: between fork and exec
    AtExec,  //!< marked close-on-exec: the caller keeps them should its exec fail
};

//! One above the highest number a descriptor of this process can have (the
//! soft RLIMIT_NOFILE). Read it before a fork, for the child.
inline int descriptor_limit() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;  // the kernel's default
    return limit.rlim_cur > static_cast<rlim_t>(INT_MAX) ? INT_MAX : static_cast<int>(limit.rlim_cur);
}

//! Closes every descriptor numbered `first` or above, or marks it
//! close-on-exec, except `keep` (-1: none). `limit`: descriptor_limit(), as
//! read before a fork.
inline void close_descriptors_from(int first, int limit, Release how, int keep = -1) noexcept {
    const unsigned flags = how == Release::AtExec ? CLOSE_RANGE_CLOEXEC : 0;
    auto span = [&](int low, int high) {  // [low, high]; high -1: no end
        if (high >= 0 && low > high) return;
        if (::close_range(static_cast<unsigned>(low), high < 0 ? ~0U : static_cast<unsigned>(high), flags) == 0) return;
        const int end = high < 0 ? limit : (high < limit ? high + 1 : limit);
        for (int fd = low; fd < end; ++fd) {
            if (how == Release::Now) {
                ::close(fd);
            } else if (const int fd_flags = ::fcntl(fd, F_GETFD); fd_flags >= 0) {
                ::fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC);
            }
        }
    };
    if (keep >= first) {
        span(first, keep - 1);
        span(keep + 1, -1);
    } else {
        span(first, -1);
    }
}

}  // namespace corvane::platform
