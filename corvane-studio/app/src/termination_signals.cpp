#include "termination_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "corvane-core/log/log.hpp"

namespace corvane::app {
namespace {

std::mutex g_mutex;
std::function<bool()> g_request_quit;  // under g_mutex

sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
    return set;
}

void watch(sigset_t set) {
    for (;;) {
        const int sig = ::sigwaitinfo(&set, nullptr);
        if (sig < 0) continue;  // EINTR
        std::function<bool()> request_quit;
        {
            std::lock_guard lock(g_mutex);
            request_quit = g_request_quit;
        }
        if (request_quit && request_quit()) continue;
        log::warn(log::target::kApp, "Termination signal {} during shutdown, exiting at once", sig);
        if (auto* logger = log::logger()) logger->flush();
        ::_exit(128 + sig);
    }
}

}  // namespace

void watch_termination_signals() {
    const sigset_t set = termination_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(watch, set).detach();
}

void on_termination_signal(std::function<bool()> request_quit) {
    std::lock_guard lock(g_mutex);
    g_request_quit = std::move(request_quit);
}

}  // namespace corvane::app
