#include "termination_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "corvane-core/log/log.hpp"

namespace corvane::app {
namespace {

std::mutex g_mutex;
std::function<bool()> g_request_quit;  // under g_mutex
int g_pipe[2] = {-1, -1};

// The handler only passes the signal on: the watcher does the work.
void on_signal(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void watch() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(g_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return;
        const int sig = byte;
        // Called under the lock, so that clearing the callback waits for a
        // call under way: what it reaches may be gone right after.
        bool shell_up = false;
        bool stop_started = false;
        {
            std::lock_guard lock(g_mutex);
            shell_up = static_cast<bool>(g_request_quit);
            stop_started = shell_up && g_request_quit();
        }
        if (stop_started) continue;
        log::warn(log::target::kApp, "Termination signal {} {}, exiting at once", sig,
                  shell_up ? "during shutdown" : "while the shell is not running");
        if (auto* logger = log::logger()) logger->flush();
        ::_exit(128 + sig);
    }
}

}  // namespace

void watch_termination_signals() {
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
    std::thread(watch).detach();
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

void on_termination_signal(std::function<bool()> request_quit) {
    std::lock_guard lock(g_mutex);
    g_request_quit = std::move(request_quit);
}

}  // namespace corvane::app
