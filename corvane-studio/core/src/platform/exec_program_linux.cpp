// Linux: execv after marking every descriptor above the standard streams
// close-on-exec (libraries open some without it); the running image is
// /proc/self/exe, which names the program's inode even once its file is gone.
#include "corvane-core/platform/exec_program.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::platform {
namespace {

// close_range needs Linux 5.11 for this flag; older kernels get the same
// from a walk of the descriptor folder.
void close_on_exec_from(int first) {
    if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return;
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd < first || fd == own) continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
}

std::string exec_path(const char* path, const std::vector<std::string>& args) {
    std::vector<std::string> store(args);
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    close_on_exec_from(STDERR_FILENO + 1);
    ::execv(path, argv.data());
    return std::strerror(errno);
}

}  // namespace

std::string exec_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
    return exec_path(program.c_str(), args);
}

std::string exec_running_image(const std::vector<std::string>& args) { return exec_path("/proc/self/exe", args); }

}  // namespace corvane::platform
