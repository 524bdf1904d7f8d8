// quenza-api: the data-generator server.

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "main/server.hpp"

namespace {

// Worker threads of the runtime: QUENZA_WORKER_THREADS when set (a positive
// number), else one per logical processor.
bool worker_count(unsigned& out, const char*& reason) {
    const char* text = std::getenv("QUENZA_WORKER_THREADS");
    if (!text) {
        out = std::max(1u, std::thread::hardware_concurrency());
        return true;
    }
    const std::string_view v = text;
    unsigned n = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || ptr != v.data() + v.size() || n == 0 || n > 4096) {
        reason = "QUENZA_WORKER_THREADS must be a positive whole number of threads";
        return false;
    }
    out = n;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // glibc returns freed heap to the system eagerly; rows are made and freed
    // in large batches, so trimming and fresh mappings cost ~17% of run time.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    // A log reader that goes away must not end the server (and its runs):
    // writes to a closed pipe fail with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
    // Connections and output files share the descriptor limit: take what the
    // system allows, so that the connection limit, not the descriptors, decides.
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, rlim_t{1} << 20);
        setrlimit(RLIMIT_NOFILE, &files);
    }

    unsigned workers = 0;
    const char* reason = nullptr;
    if (!worker_count(workers, reason)) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", reason);
        return 101;
    }
    try {
        return quenza::api::run_server(argc, argv, workers);
    } catch (const std::exception& e) {
        // A fault outside the reported errors (threads that cannot be made, ...).
        std::fprintf(stderr, "quenza-api: fatal: %s\n", e.what());
        return 101;
    }
}
