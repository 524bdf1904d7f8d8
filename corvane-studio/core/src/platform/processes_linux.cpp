// Linux: /proc for listings, pidfds for handles, fork and exec for starting.
#include "corvane-core/platform/processes.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "corvane-core/platform/owned_processes.hpp"

extern char** environ;

namespace corvane::platform {
namespace {

int pidfd_open(Pid pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

bool pidfd_signal(int fd, int sig) { return ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0; }

std::optional<std::string> read_small_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return std::move(s).str();
}

template <class T>
bool parse_dec(std::string_view s, T& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

std::vector<std::string_view> split_ws(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

struct Stat {
    Pid pid = 0;
    Pid parent = 0;
    Pid group = 0;
    std::uint64_t start_time = 0;
    char state = '?';  //!< 'R', 'S', ..., 'Z' for a zombie
    std::string comm;
};

// /proc/<pid>/stat: "pid (comm) state ppid ... starttime(22nd field) ...";
// comm may hold blanks and parentheses, so fields are counted from the last ')'.
std::optional<Stat> read_stat(Pid pid) {
    const auto text = read_small_file(fmt::format("/proc/{}/stat", pid));
    if (!text) return std::nullopt;
    const auto open = text->find('(');
    const auto close = text->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    const auto fields = split_ws(std::string_view(*text).substr(close + 1));
    // fields[0] is the state (field 3), so field N is fields[N - 3].
    if (fields.size() < 20) return std::nullopt;
    Stat st;
    st.pid = pid;
    st.state = fields[0].front();
    st.comm = text->substr(open + 1, close - open - 1);
    if (!parse_dec(fields[1], st.parent) || !parse_dec(fields[2], st.group) || !parse_dec(fields[19], st.start_time))
        return std::nullopt;
    return st;
}

std::vector<Pid> all_pids() {
    std::vector<Pid> pids;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return pids;
    while (dirent* e = ::readdir(dir)) {
        Pid pid = 0;
        if (parse_dec(std::string_view(e->d_name), pid) && pid > 0) pids.push_back(pid);
    }
    ::closedir(dir);
    return pids;
}

// Every process at one moment (as near as /proc allows), each read once.
std::vector<Stat> all_stats() {
    std::vector<Stat> out;
    for (Pid pid : all_pids()) {
        if (auto st = read_stat(pid)) out.push_back(std::move(*st));
    }
    return out;
}

// `root` and its descendants in `stats`, parents before children; empty when
// `root` is not among them.
std::vector<ProcessRef> subtree(const std::vector<Stat>& stats, const ProcessRef& root) {
    const bool present = std::any_of(stats.begin(), stats.end(), [&](const Stat& st) {
        return ProcessRef{st.pid, st.start_time} == root;
    });
    if (!present) return {};
    std::unordered_map<Pid, std::vector<ProcessRef>> children;
    for (const auto& st : stats) children[st.parent].push_back({st.pid, st.start_time});
    std::vector<ProcessRef> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        auto it = children.find(tree[i].pid);
        if (it == children.end()) continue;
        for (const auto& child : it->second) {
            if (std::find(tree.begin(), tree.end(), child) == tree.end()) tree.push_back(child);
        }
    }
    return tree;
}

// The process groups of the children that spawn made (their ids). A group
// whose last member has been reaped is forgotten: its id is free again and may
// come back as the group of a process this shell never started.
struct SpawnedGroups {
    std::mutex mutex;
    std::set<Pid> ids;

    static SpawnedGroups& instance() {
        static auto* groups = new SpawnedGroups();  // never destroyed: waiter threads may outlive main
        return *groups;
    }
    bool contains(Pid group) {
        std::lock_guard lock(mutex);
        return ids.contains(group);
    }
    std::set<Pid> copy() {
        std::lock_guard lock(mutex);
        return ids;
    }
    void add(Pid group) {
        std::lock_guard lock(mutex);
        ids.insert(group);
    }
    // Signal 0 sends nothing: kill only tells whether the group still has a
    // member (a zombie counts). A group that has none never gets one again.
    void forget_ended() {
        std::lock_guard lock(mutex);
        std::erase_if(ids, [](Pid group) { return ::kill(-static_cast<pid_t>(group), 0) != 0 && errno == ESRCH; });
    }
};

// Inodes of the listening sockets on `port` in one of /proc/net/tcp{,6}.
bool listening_inodes(const char* table, std::uint16_t port, std::set<std::uint64_t>& inodes) {
    const auto text = read_small_file(table);
    if (!text) return false;
    std::istringstream lines(*text);
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        const auto f = split_ws(line);
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        if (f.size() < 10 || f[3] != "0A") continue;  // 0A: LISTEN
        const auto colon = f[1].rfind(':');
        if (colon == std::string_view::npos) continue;
        unsigned local_port = 0;
        const auto hex = f[1].substr(colon + 1);
        auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), local_port, 16);
        if (ec != std::errc() || p != hex.data() + hex.size() || local_port != port) continue;
        std::uint64_t inode = 0;
        if (parse_dec(f[9], inode) && inode != 0) inodes.insert(inode);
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
        if (parse_dec(link.substr(8, link.size() - 9), inode) && inodes.contains(inode)) found = true;
    }
    ::closedir(dir);
    return found;
}

ExitStatus status_of(const siginfo_t& info) {
    ExitStatus s;
    if (info.si_code == CLD_EXITED) s.code = info.si_status;
    else s.signal = info.si_status;
    return s;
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
        std::string_view path(exe, static_cast<std::size_t>(n));
        if (path.ends_with(" (deleted)")) path.remove_suffix(10);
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

std::vector<ProcessRef> process_tree(const ProcessRef& root) { return subtree(all_stats(), root); }

std::vector<ProcessRef> tree_and_group(const ProcessRef& root) {
    const auto stats = all_stats();
    auto tree = subtree(stats, root);
    if (tree.empty() || !SpawnedGroups::instance().contains(root.pid)) return tree;
    for (const auto& st : stats) {
        const ProcessRef ref{st.pid, st.start_time};
        if (st.group == root.pid && std::find(tree.begin(), tree.end(), ref) == tree.end()) tree.push_back(ref);
    }
    return tree;
}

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
    const int fd = pidfd_open(ref.pid);
    if (fd < 0) return std::nullopt;
    ProcessHandle handle(ref.pid, ref.start_time, fd);
    // The id may have been reused between the listing and the open: the handle
    // counts only when the process behind it started when the listing said.
    const auto st = read_stat(ref.pid);
    if (!st || st->start_time != ref.start_time || !handle.running()) return std::nullopt;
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

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::move(other.handle_);
        status_ = std::move(other.status_);
    }
    return *this;
}

Child::~Child() { release(); }

void Child::release() {
    if (!handle_.valid() || status_) return;
    // Nobody waits for this process any more: collect its exit in the
    // background so that it does not stay a zombie.
    std::thread([h = std::move(handle_)] {
        siginfo_t info{};
        while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(h.native_handle()), &info, WEXITED) != 0 &&
               errno == EINTR) {}
        SpawnedGroups::instance().forget_ended();
    }).detach();
}

quenza::Result<std::optional<ExitStatus>, std::string> Child::try_wait() {
    if (status_) return status_;
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(handle_.native_handle()), &info,
                 WEXITED | WNOHANG) != 0) {
        if (errno != ECHILD) return quenza::make_err(std::string(std::strerror(errno)));
        // Collected elsewhere: it has ended, how is unknown.
        status_ = ExitStatus{};
        return status_;
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    status_ = status_of(info);
    SpawnedGroups::instance().forget_ended();
    return status_;
}

quenza::Result<std::optional<ExitStatus>, std::string> Child::wait_for(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    if (!handle_.wait_ended(timeout)) return std::optional<ExitStatus>{};
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(handle_.native_handle()), &info, WEXITED) != 0) {
        if (errno != ECHILD) return quenza::make_err(std::string(std::strerror(errno)));
        status_ = ExitStatus{};
        return status_;
    }
    status_ = status_of(info);
    SpawnedGroups::instance().forget_ended();
    return status_;
}

quenza::Result<void, std::string> Child::kill() {
    if (status_ || !handle_.force_stop()) return quenza::make_err(std::string("the process has already exited"));
    return {};
}

// ---- spawn --------------------------------------------------------------------

namespace {

// The program a bare name stands for: the first executable file of that name
// in PATH (as execvp looks), found before the fork so that the child only execs.
std::optional<std::string> find_program(const std::filesystem::path& program) {
    const std::string name = program.string();
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

// In the forked child: only calls that are safe between fork and exec.
// Errors go to `report` as an errno value.
[[noreturn]] void exec_child(const char* path, char* const* argv, char* const* envp, const SpawnOptions& options,
                             Pid parent, int report) {
    auto fail = [report](int err) {
        while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {}
        ::_exit(127);
    };
    // The child dies with the shell, however the shell ends; a shell that
    // ended before this line ran is caught by the parent check.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != static_cast<pid_t>(parent)) ::_exit(127);
    // A group of its own: its descendants carry the group id, so they stay
    // recognisable as this sidecar's after their parent has gone.
    ::setpgid(0, 0);
    // No blocked signals and default dispositions, whatever the shell's
    // threads have set up for themselves.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    auto stream = [&](const Stdio& s, int target, int null_flags) {
        switch (s.kind) {
            case Stdio::Kind::Inherit: break;
            case Stdio::Kind::Null: {
                const int fd = ::open("/dev/null", null_flags);
                if (fd < 0) fail(errno);
                if (fd != target) {
                    if (::dup2(fd, target) < 0) fail(errno);
                    ::close(fd);
                }
                break;
            }
            case Stdio::Kind::Fd:
                if (s.fd == target) {
                    const int flags = ::fcntl(target, F_GETFD);
                    if (flags >= 0) ::fcntl(target, F_SETFD, flags & ~FD_CLOEXEC);
                } else if (::dup2(s.fd, target) < 0) {
                    fail(errno);
                }
                break;
        }
    };
    stream(options.in, STDIN_FILENO, O_RDONLY);
    stream(options.out, STDOUT_FILENO, O_WRONLY);
    stream(options.err, STDERR_FILENO, O_WRONLY);
    if (options.working_dir && ::chdir(options.working_dir->c_str()) != 0) fail(errno);
    ::execve(path, argv, envp);
    fail(errno);
    ::_exit(127);
}

// Forks run on one thread that lives as long as the process: a child's death
// signal fires when the thread that forked it ends, and the threads that call
// spawn (a pool's, a test's) may end long before the shell does.
class ForkThread {
public:
    static ForkThread& instance() {
        static auto* thread = new ForkThread();  // never destroyed
        return *thread;
    }
    //! Runs `fork_call` (which forks; the child never returns) on the thread;
    //! its result and errno.
    std::pair<pid_t, int> run(const std::function<pid_t()>& fork_call) {
        Job job{&fork_call};
        std::unique_lock lock(mutex_);
        queue_.push_back(&job);
        wake_.notify_all();
        done_.wait(lock, [&] { return job.done; });
        return {job.pid, job.error};
    }

private:
    struct Job {
        const std::function<pid_t()>* call;
        pid_t pid = -1;
        int error = 0;
        bool done = false;
    };
    ForkThread() {
        std::thread([this] {
            for (;;) {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                Job* job = queue_.front();
                queue_.pop_front();
                lock.unlock();
                const pid_t pid = (*job->call)();
                const int error = errno;
                lock.lock();
                job->pid = pid;
                job->error = error;
                job->done = true;
                done_.notify_all();
            }
        }).detach();
    }
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Job*> queue_;
};

}  // namespace

quenza::Result<Child, std::string> spawn(const SpawnOptions& options) {
    const auto path = find_program(options.program);
    if (!path) return quenza::make_err(std::string(std::strerror(ENOENT)));

    std::vector<std::string> argv_store;
    argv_store.push_back(options.program.string());
    argv_store.insert(argv_store.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> env_map;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view kv(*e);
        const auto eq = kv.find('=');
        if (eq == std::string_view::npos) continue;
        env_map.insert_or_assign(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    for (const auto& [k, v] : options.env) env_map.insert_or_assign(k, v);
    std::vector<std::string> env_store;
    for (const auto& [k, v] : env_map) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return quenza::make_err(std::string(std::strerror(errno)));
    const Pid parent = static_cast<Pid>(::getpid());
    const std::function<pid_t()> fork_call = [&]() -> pid_t {
        const pid_t forked = ::fork();
        if (forked == 0) {
            ::close(report[0]);
            exec_child(path->c_str(), argv.data(), envp.data(), options, parent, report[1]);
        }
        return forked;
    };
    const auto [pid, fork_errno] = ForkThread::instance().run(fork_call);
    if (pid < 0) {
        const std::string why = std::strerror(fork_errno);
        ::close(report[0]);
        ::close(report[1]);
        return quenza::make_err(why);
    }
    ::close(report[1]);
    // Set from both sides, so that the group exists whichever runs first.
    ::setpgid(pid, pid);
    int child_errno = 0;
    ssize_t n;
    while ((n = ::read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {}
    ::close(report[0]);
    if (n > 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        return quenza::make_err(std::string(std::strerror(child_errno)));
    }

    // Our own child cannot be reaped by anyone else, so its id is still its own here.
    const int fd = pidfd_open(static_cast<Pid>(pid));
    if (fd < 0) {
        const std::string why = std::strerror(errno);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return quenza::make_err(why);
    }
    SpawnedGroups::instance().add(static_cast<Pid>(pid));
    const auto st = read_stat(static_cast<Pid>(pid));
    Child child(ProcessHandle(static_cast<Pid>(pid), st ? st->start_time : 0, fd));
    if (auto dup = child.handle().duplicate()) OwnedProcesses::instance().add(std::move(dup).value());
    return child;
}

void adopt_descendants() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

bool in_spawned_group(Pid pid) {
    if (pid == static_cast<Pid>(::getpid())) return false;
    const auto st = read_stat(pid);
    return st && SpawnedGroups::instance().contains(st->group);
}

std::vector<ProcessRef> spawned_group_members() {
    auto& groups = SpawnedGroups::instance();
    groups.forget_ended();
    const auto ids = groups.copy();
    std::vector<ProcessRef> out;
    if (ids.empty()) return out;
    const Pid self = static_cast<Pid>(::getpid());
    for (const auto& st : all_stats()) {
        if (st.pid != self && ids.contains(st.group)) out.push_back({st.pid, st.start_time});
    }
    return out;
}

void reap_adopted_orphans() {
    // One reaper at a time: a zombie seen by one is never waited for by
    // another after its id has gone to a new child.
    static std::mutex reaping;
    std::lock_guard lock(reaping);
    auto& groups = SpawnedGroups::instance();
    const auto ids = groups.copy();
    if (ids.empty()) return;
    const Pid self = static_cast<Pid>(::getpid());
    for (const auto& st : all_stats()) {
        // A spawned child leads its group and has a waiter of its own (its
        // Child); a library's children are in no spawned group.
        if (st.parent != self || st.state != 'Z' || st.pid == st.group || !ids.contains(st.group)) continue;
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(st.pid), &info, WEXITED | WNOHANG) != 0 && errno == EINTR) {}
    }
    groups.forget_ended();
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
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return quenza::make_err(ec.message());
    return path;
}

}  // namespace corvane::platform
