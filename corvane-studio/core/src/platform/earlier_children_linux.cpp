// Linux: a pidfd on each child found in the process listing (an unreaped
// child's id cannot be reused, so the pidfd is that child's), then one thread
// that waits for them to end and collects exactly those (waitid on each
// pidfd), never any other child.
#include "corvane-core/platform/earlier_children.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "corvane-core/platform/proc_listing.hpp"
#include "corvane-core/platform/unique_fd.hpp"

namespace corvane::platform {
namespace {

void collect(std::vector<UniqueFd> children) {
    while (!children.empty()) {
        std::vector<pollfd> waits;
        for (const auto& c : children) waits.push_back({c.get(), POLLIN, 0});
        if (::poll(waits.data(), waits.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::vector<UniqueFd> left;
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (waits[i].revents == 0) {
                left.push_back(std::move(children[i]));
                continue;
            }
            proc::collect(children[i].get());
        }
        children = std::move(left);
    }
}

}  // namespace

void collect_earlier_children() {
    const auto self = static_cast<Pid>(::getpid());
    std::vector<UniqueFd> children;
    for (const auto& st : proc::all_stats()) {
        if (st.parent != self) continue;
        UniqueFd fd{proc::open_pidfd(st.pid)};
        if (fd) children.push_back(std::move(fd));
        // A child that has ended already, if it gets no pidfd, is collected here.
        else if (st.state == 'Z') ::waitpid(static_cast<pid_t>(st.pid), nullptr, WNOHANG);
    }
    if (children.empty()) return;
    std::thread collector([children = std::move(children)]() mutable {
        ::pthread_setname_np(::pthread_self(), "earlier-children");
        collect(std::move(children));
    });
    collector.detach();
}

}  // namespace corvane::platform
