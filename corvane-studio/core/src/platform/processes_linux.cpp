// Linux: /proc for listings, pidfds for handles; starting is the family's (sidecar_family_linux.cpp).
#include "corvane-core/platform/processes.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "corvane-core/platform/sidecar_family.hpp"

namespace corvane::platform {
namespace {

using proc::all_pids;
using proc::parse_decimal;
using proc::read_small_file;
using proc::read_stat;

// The path an executable link names, without the mark the kernel adds once
// the file has been deleted or replaced.
std::string_view without_deleted_mark(std::string_view path) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    return path;
}

bool pidfd_signal(int fd, int sig) { return ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0; }

// Inodes of the listening sockets on `port` in one of /proc/net/tcp{,6}.
bool listening_inodes(const char* table, std::uint16_t port, std::set<std::uint64_t>& inodes) {
    const auto text = read_small_file(table);
    if (!text) return false;
    std::istringstream lines(*text);
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        const auto f = proc::fields(line);
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        if (f.size() < 10 || f[3] != "0A") continue;  // 0A: LISTEN
        const auto colon = f[1].rfind(':');
        if (colon == std::string_view::npos) continue;
        unsigned local_port = 0;
        const auto hex = f[1].substr(colon + 1);
        auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), local_port, 16);
        if (ec != std::errc() || p != hex.data() + hex.size() || local_port != port) continue;
        std::uint64_t inode = 0;
        if (parse_decimal(f[9], inode) && inode != 0) inodes.insert(inode);
    }
    return true;
}

bool holds_socket(Pid pid, const std::set<std::uint64_t>& inodes) {
    const std::string fd_dir = fmt::format("/proc/{}/fd", pid);
    DIR* dir = ::opendir(fd_dir.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    char target[64];
    while (!found) {
        dirent* e = ::readdir(dir);
        if (e == nullptr) break;
        if (e->d_name[0] == '.') continue;
        const ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string_view link(target, static_cast<std::size_t>(n));
        // "socket:[12345]"
        if (!link.starts_with("socket:[") || !link.ends_with(']')) continue;
        std::uint64_t inode = 0;
        if (parse_decimal(link.substr(8, link.size() - 9), inode) && inodes.contains(inode)) found = true;
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::optional<std::vector<ProcessRef>> listeners_on_port(std::uint16_t port) {
    std::set<std::uint64_t> inodes;
    const bool v4 = listening_inodes("/proc/net/tcp", port, inodes);
    const bool v6 = listening_inodes("/proc/net/tcp6", port, inodes);
    if (!v4 && !v6) return std::nullopt;
    std::vector<ProcessRef> out;
    if (inodes.empty()) return out;
    for (Pid pid : all_pids()) {
        if (!holds_socket(pid, inodes)) continue;
        if (auto st = read_stat(pid)) out.push_back({pid, st->start_time});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return out;
}

std::optional<ProcessInfo> process_info(Pid pid) {
    auto st = read_stat(pid);
    if (!st) return std::nullopt;
    ProcessInfo info;
    info.ref = {pid, st->start_time};
    info.parent = st->parent;
    char exe[4096];
    const ssize_t n = ::readlink(fmt::format("/proc/{}/exe", pid).c_str(), exe, sizeof exe - 1);
    if (n > 0) {
        const auto path = without_deleted_mark(std::string_view(exe, static_cast<std::size_t>(n)));
        info.exe_name = std::string(path.substr(path.rfind('/') + 1));
    } else {
        info.exe_name = st->comm;
    }
    if (auto cmd = read_small_file(fmt::format("/proc/{}/cmdline", pid))) {
        while (!cmd->empty() && cmd->back() == '\0') cmd->pop_back();
        std::replace(cmd->begin(), cmd->end(), '\0', ' ');
        info.command_line = std::move(*cmd);
    }
    return info;
}

std::vector<ProcessRef> process_tree(const ProcessRef& root) { return proc::subtree(proc::all_stats(), root); }

std::string executable_name(std::string_view base) { return std::string(base); }

std::string ExitStatus::text() const {
    if (code) return fmt::format("exit code: {}", *code);
    if (signal) {
        const char* abbrev = ::sigabbrev_np(*signal);
        if (abbrev != nullptr) return fmt::format("signal: {} (SIG{})", *signal, abbrev);
        return fmt::format("signal: {}", *signal);
    }
    return "exit status unknown";
}

// ---- ProcessHandle ------------------------------------------------------------

ProcessHandle::~ProcessHandle() {
    if (fd_ >= 0) ::close(fd_);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(other.pid_), start_time_(other.start_time_), fd_(std::exchange(other.fd_, -1)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        pid_ = other.pid_;
        start_time_ = other.start_time_;
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::optional<ProcessHandle> ProcessHandle::open(const ProcessRef& ref) {
    const int fd = proc::open_pidfd(ref);
    if (fd < 0) return std::nullopt;
    ProcessHandle handle(ref.pid, ref.start_time, fd);
    if (!handle.running()) return std::nullopt;
    return handle;
}

bool ProcessHandle::running() const { return !wait_ended(std::chrono::milliseconds(0)); }

bool ProcessHandle::wait_ended(std::chrono::milliseconds timeout) const {
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const int rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (rc < 0 && errno == EINTR) continue;
        return rc != 0;  // readable (or an error on the handle): the process has ended
    }
}

bool ProcessHandle::request_stop() const { return fd_ >= 0 && pidfd_signal(fd_, SIGTERM); }
bool ProcessHandle::force_stop() const { return fd_ >= 0 && pidfd_signal(fd_, SIGKILL); }

quenza::Result<ProcessHandle, std::string> ProcessHandle::duplicate() const {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return quenza::make_err(std::string(std::strerror(errno)));
    return ProcessHandle(pid_, start_time_, fd);
}

// ---- Child --------------------------------------------------------------------

Child::~Child() = default;

const ProcessHandle& Child::handle() const noexcept {
    static const ProcessHandle none;
    return family_ ? family_->program() : none;
}

// A Child that was moved from stands for no process: it has ended.
quenza::Result<std::optional<ExitStatus>, std::string> Child::try_wait() {
    if (!family_) return std::optional<ExitStatus>(ExitStatus{});
    if (auto status = family_->program_status()) return status;
    // The system tells whether the process is still there (signal 0 sends
    // nothing) and, through its handle, whether it has ended: one that has
    // ended but that its keeper has not collected yet still takes signals.
    const ProcessHandle& program = family_->program();
    if (pidfd_signal(program.native_handle(), 0)) {
        if (program.running()) return std::optional<ExitStatus>{};
    } else if (errno != ESRCH) {
        return quenza::make_err(std::string(std::strerror(errno)));
    }
    // How it ended comes from its guard; unknown when no report comes in time.
    return std::optional<ExitStatus>(family_->wait_program(kStatusReportBound).value_or(ExitStatus{}));
}

quenza::Result<std::optional<ExitStatus>, std::string> Child::wait_for(std::chrono::milliseconds timeout) {
    if (!family_) return std::optional<ExitStatus>(ExitStatus{});
    return family_->wait_program(timeout);
}

quenza::Result<void, std::string> Child::kill() {
    if (!family_ || family_->program_status() || !family_->program().force_stop())
        return quenza::make_err(std::string("the process has already exited"));
    return {};
}

quenza::Result<Child, std::string> spawn(const SpawnOptions& options) {
    auto family = Family::start(options);
    if (!family) return quenza::make_err(std::move(family).error());
    return Child(std::move(family).value());
}

// ---- ports --------------------------------------------------------------------

namespace {
// With SO_REUSEADDR, as the sidecars' servers bind: sockets of an earlier
// server still in TIME_WAIT do not count, a live listener on the address or on
// the wildcard address does.
int bind_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

bool can_bind_loopback(std::uint16_t port) {
    const int fd = bind_loopback(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::optional<std::uint16_t> free_loopback_port() {
    const int fd = bind_loopback(0);
    if (fd < 0) return std::nullopt;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const bool ok = ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    if (!ok) return std::nullopt;
    return ntohs(a.sin_port);
}

quenza::Result<std::filesystem::path, std::string> current_executable() {
    // Read once: once the file has been replaced (an upgrade), the link names
    // the old file as "… (deleted)", while the program's folder and its
    // companions are those of the path it was started from. A program started
    // anew from its running image after its file was deleted reads that form
    // at once: the path it stands for is the one without the mark.
    static const quenza::Result<std::filesystem::path, std::string> at_start =
        []() -> quenza::Result<std::filesystem::path, std::string> {
        std::error_code ec;
        const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return quenza::make_err(ec.message());
        return std::filesystem::path(without_deleted_mark(path.native()));
    }();
    return at_start;
}

}  // namespace corvane::platform
