// Restarts itself in place as the shell does, and reports what the restarted
// program finds. The tests of the restart read its standard output.
//
//   restart_probe leak            opens a descriptor without close-on-exec, restarts into "report"
//   restart_probe delete          deletes its own program file, restarts into "report"
//   restart_probe unexecutable    puts a copy of its program without the execute permission at its path,
//                                 restarts into "report"
//   restart_probe not-a-program   puts a text file in place of its program file, restarts into "report"
//   restart_probe being-written   puts the start of its program in a new file at its path, held open for
//                                 writing as an upgrade under way does, restarts into "report"
//   restart_probe too-long        restarts with an argument longer than the system takes
//   restart_probe children        starts two children that end soon, restarts into "collect"
//
// Each line the restart logs comes first, as "log: LEVEL message". report:
// "fds:" and each descriptor above 2 it holds, then "exe: <path>" (the path
// it was started from). collect: collects the earlier program's children as
// the shell does, starts a child of its own, then prints "own: <its exit
// code, or lost>" and "earlier left: <children other than its own still there
// after 5 s>". A restart that runs nothing returns, and the probe exits with
// the code it returned.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane-core/log/log.hpp"
#include "corvane-core/platform/earlier_children.hpp"
#include "corvane-core/platform/proc_listing.hpp"
#include "corvane-core/platform/processes.hpp"
#include "corvane-core/shell/restart.hpp"

namespace {

using namespace corvane;

// The restart's log, on standard output ahead of what the probe prints.
class PrintingLogger final : public log::Logger {
public:
    bool enabled(log::Level) const override { return true; }
    void log(const log::Record& record) override {
        std::printf("log: %s %.*s\n", log::level_name(record.level).data(), static_cast<int>(record.message.size()),
                    record.message.data());
    }
    void flush() override { std::fflush(stdout); }
};

int restart_into(const char* argv0, const char* mode) { return shell::restart_program({argv0, "--reset", mode}); }

// The first bytes of the program file at `path`, written to a new file there
// that stays open for writing: a file the system will not run. Keeps its
// descriptor open in `fd`.
bool start_writing_over(const std::filesystem::path& path, int& fd) {
    std::ifstream in(path, std::ios::binary);
    std::string head(4096, '\0');
    if (!in.read(head.data(), static_cast<std::streamsize>(head.size()))) return false;
    if (::unlink(path.c_str()) != 0) return false;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    return fd >= 0 && ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
}

int report() {
    std::string fds = "fds:";
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 2;
    while (const dirent* e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd <= 2 || fd == ::dirfd(dir)) continue;
        fds += " " + std::string(e->d_name);
    }
    ::closedir(dir);
    const auto exe = platform::current_executable();
    std::printf("%s\nexe: %s\n", fds.c_str(), exe ? exe->c_str() : "?");
    return 0;
}

std::size_t children_other_than(pid_t own) {
    std::size_t n = 0;
    for (const auto& st : platform::proc::all_stats()) {
        if (st.parent == static_cast<platform::Pid>(::getpid()) && st.pid != static_cast<platform::Pid>(own)) ++n;
    }
    return n;
}

int collect() {
    platform::collect_earlier_children();
    const pid_t own = ::fork();
    if (own == 0) ::_exit(7);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (children_other_than(own) > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int status = 0;
    const bool own_collected = ::waitpid(own, &status, 0) == own && WIFEXITED(status);
    std::printf("own: %s\nearlier left: %zu\n", own_collected ? std::to_string(WEXITSTATUS(status)).c_str() : "lost",
                children_other_than(own));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // As the shell does: the first thing, the path it was started from.
    (void)platform::current_executable();
    (void)log::set_logger(std::make_unique<PrintingLogger>());
    const std::string mode = argc > 1 ? argv[argc - 1] : "";
    if (mode == "report") return report();
    if (mode == "collect") return collect();
    const std::filesystem::path self = *platform::current_executable();
    if (mode == "leak") {
        // As a library that opens a file without close-on-exec.
        if (::dup2(::open("/dev/null", O_RDONLY), 20) < 0) return 2;
        return restart_into(argv[0], "report");
    }
    if (mode == "delete") {
        if (::unlink(self.c_str()) != 0) return 2;
        return restart_into(argv[0], "report");
    }
    if (mode == "unexecutable") {
        // A new file: the running image's own permissions stay as they are.
        const std::filesystem::path copy = self.string() + ".new";
        std::error_code error;
        if (!std::filesystem::copy_file(self, copy, error) || ::chmod(copy.c_str(), 0644) != 0 ||
            ::rename(copy.c_str(), self.c_str()) != 0)
            return 2;
        return restart_into(argv[0], "report");
    }
    if (mode == "not-a-program") {
        if (::unlink(self.c_str()) != 0) return 2;
        std::ofstream(self) << "not a program\n";
        if (::chmod(self.c_str(), 0755) != 0) return 2;
        return restart_into(argv[0], "report");
    }
    if (mode == "being-written") {
        int fd = -1;
        if (!start_writing_over(self, fd)) return 2;
        return restart_into(argv[0], "report");
    }
    if (mode == "too-long") return shell::restart_program({argv[0], std::string(256 * 1024, 'x'), "report"});
    if (mode == "children") {
        for (int delay_ms : {0, 300}) {
            if (::fork() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                ::_exit(0);
            }
        }
        return restart_into(argv[0], "collect");
    }
    return 2;
}
