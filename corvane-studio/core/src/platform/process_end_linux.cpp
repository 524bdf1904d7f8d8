// Linux: the process's pidfd turns readable when the process ends; the
// runtime's reactor watches a duplicate of it beside a timer, and the first
// of the two to fire ends the wait (the other is cancelled).
#include "corvane-core/platform/process_end.hpp"

#include <fcntl.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace corvane::platform {

Task<bool> ended_within(const ProcessHandle& process, std::chrono::milliseconds limit) {
    if (!process.running()) co_return true;
    // The reactor closes its descriptor when the wait ends: a copy of the
    // handle's, so the handle stays usable.
    const int fd = ::fcntl(process.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        // No copy (out of descriptors): a plain pause, and the answer after it.
        co_await sleep_for(limit);
        co_return !process.running();
    }
    auto ex = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor end(ex, fd);
    asio::steady_timer timer(ex, limit);
    using namespace asio::experimental::awaitable_operators;
    const auto first = co_await (end.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable) ||
                                 timer.async_wait(asio::use_awaitable));
    co_return first.index() == 0;
}

}  // namespace corvane::platform
