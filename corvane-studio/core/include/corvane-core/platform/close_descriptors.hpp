#pragma once
// Closing what a program about to be executed must not get: every descriptor
// its starter holds, whether or not the library that opened it asked for
// close-on-exec. Only calls that are safe between fork and exec: the forked
// child's only thread runs it.

#include <unistd.h>

#include <cerrno>

namespace corvane::platform {

//! Closes every descriptor numbered `first` or above, except `keep` (-1:
//! none). 0, or the errno of the failure.
inline int close_descriptors_from(int first, int keep = -1) {
    auto close_span = [](int low, unsigned high) {
        return static_cast<unsigned>(low) > high ? 0 : ::close_range(static_cast<unsigned>(low), high, 0);
    };
    int rc = 0;
    if (keep >= first) {
        rc = close_span(first, static_cast<unsigned>(keep) - 1);
        if (rc == 0) rc = close_span(keep + 1, ~0U);
    } else {
        rc = close_span(first, ~0U);
    }
    return rc == 0 ? 0 : errno;
}

}  // namespace corvane::platform
