/*
 * Fills a buffer from a given file offset by repeating pread, which leaves the descriptor's own
 * position alone.
 */
#include "corvane-core/platform/read_at.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::platform {

quenza::Result<std::size_t, int> read_at(int fd, std::uint64_t offset, char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return quenza::make_err(errno);
        }
        // End of file: the caller gets a count below size, not an error.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace corvane::platform
