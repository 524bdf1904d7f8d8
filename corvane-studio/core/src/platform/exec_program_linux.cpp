// Linux: execv after marking every descriptor above the standard streams
// close-on-exec (libraries open some without it; should the exec fail, the
// program runs on with all of them); the running image is /proc/self/exe,
// which names the program's inode even once its file is gone.
#include "corvane-core/platform/exec_program.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "corvane-core/platform/close_descriptors.hpp"

namespace corvane::platform {
namespace {

std::string exec_path(const char* path, const std::vector<std::string>& args) {
    std::vector<std::string> store(args);
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    close_descriptors_from(STDERR_FILENO + 1, descriptor_limit(), Release::AtExec);
    ::execv(path, argv.data());
    return std::strerror(errno);
}

}  // namespace

std::string exec_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
    return exec_path(program.c_str(), args);
}

std::string exec_running_image(const std::vector<std::string>& args) { return exec_path("/proc/self/exe", args); }

}  // namespace corvane::platform
