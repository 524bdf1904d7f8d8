// Linux: the guard is forked and executed here with the guard's end of a
// SOCK_SEQPACKET pair; its keeper answers with the program's id and a pidfd
// of it. One watcher thread per family collects what the guard's processes
// report and reaps the guard once the family is empty.
#include "corvane-core/platform/sidecar_family.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "corvane-core/platform/close_descriptors.hpp"
#include "corvane-core/platform/proc_listing.hpp"
#include "corvane-core/platform/start_failure.hpp"
#include "corvane-core/platform/unique_fd.hpp"

extern char** environ;

namespace corvane::platform {
namespace {

constexpr const char* kGuardName = "corvane-sidecar-guard";
// How long a new guard may take to start its program and answer.
constexpr int kStartAnswerMs = 10000;
// How long a keeper whose guard was passed over gets to report how the
// program ended, once the rest of its family is gone.
constexpr std::chrono::milliseconds kKeeperReportBound{300};

// The families with a process left. A guard leaves this list before it is
// reaped, so while a guard is listed its id is its own.
class Registry {
public:
    static Registry& instance() {
        static auto* registry = new Registry();  // never destroyed: watcher threads may outlive main
        return *registry;
    }
    void add(std::shared_ptr<Family> family) {
        std::lock_guard lock(mutex_);
        families_.push_back(std::move(family));
    }
    void remove(const Family* family) {
        std::lock_guard lock(mutex_);
        std::erase_if(families_, [&](const auto& f) { return f.get() == family; });
    }
    std::shared_ptr<Family> find(Pid program) {
        std::lock_guard lock(mutex_);
        for (auto it = families_.rbegin(); it != families_.rend(); ++it) {
            if ((*it)->program().pid() == program) return *it;
        }
        return nullptr;
    }
    std::vector<std::shared_ptr<Family>> all() {
        std::lock_guard lock(mutex_);
        return families_;
    }
    bool has_guard(Pid pid) {
        std::lock_guard lock(mutex_);
        return std::any_of(families_.begin(), families_.end(), [&](const auto& f) { return f->guard_pid() == pid; });
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Family>> families_;
};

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

// Reads one message, and the descriptor that came with it (or -1); false when
// the guard closed its end or sent something else than a message.
bool receive(int fd, guard::Message& m, int& passed) {
    passed = -1;
    iovec io{&m, sizeof m};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT)) < 0 && errno == EINTR) {}
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n > 0 && c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&passed, CMSG_DATA(c), sizeof(int));
    }
    return n == static_cast<ssize_t>(sizeof m);
}

// In the forked child: only calls that are safe between fork and exec. The
// guard's end of the socket becomes descriptor 3; failures go to `report`.
[[noreturn]] void exec_guard(const char* path, char* const* argv, char* const* envp, const SpawnOptions& options,
                             int control, int report, int descriptors) {
    // Out of the way of the standard streams first (a fresh number, no CLOEXEC).
    const int moved = ::fcntl(control, F_DUPFD, guard::kControlFd + 1);
    if (moved < 0) fail_start(report, StartStep::Socket, errno);
    // A group of its own: a terminal's Ctrl+C for the shell does not reach it.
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

    auto stream = [&](const Stdio& s, int target, int null_flags, StartStep step) {
        switch (s.kind) {
            case Stdio::Kind::Inherit: break;
            case Stdio::Kind::Null: {
                const int fd = ::open("/dev/null", null_flags);
                if (fd < 0) fail_start(report, step, errno);
                if (fd != target) {
                    if (::dup2(fd, target) < 0) fail_start(report, step, errno);
                    ::close(fd);
                }
                break;
            }
            case Stdio::Kind::Fd:
                if (s.fd == target) {
                    const int flags = ::fcntl(target, F_GETFD);
                    if (flags >= 0) ::fcntl(target, F_SETFD, flags & ~FD_CLOEXEC);
                } else if (::dup2(s.fd, target) < 0) {
                    fail_start(report, step, errno);
                }
                break;
        }
    };
    stream(options.in, STDIN_FILENO, O_RDONLY, StartStep::StandardInput);
    stream(options.out, STDOUT_FILENO, O_WRONLY, StartStep::StandardOutput);
    stream(options.err, STDERR_FILENO, O_WRONLY, StartStep::StandardError);
    if (::dup2(moved, guard::kControlFd) < 0) fail_start(report, StartStep::Socket, errno);
    // Its socket and the standard streams, nothing else of the shell's:
    // libraries open files without close-on-exec.
    close_descriptors_from(guard::kControlFd + 1, descriptors, Release::Now, report);
    if (options.working_dir && ::chdir(options.working_dir->c_str()) != 0)
        fail_start(report, StartStep::WorkingFolder, errno);
    ::execve(path, argv, envp);
    fail_start(report, StartStep::Exec, errno);
}

// What the shell says of a start that failed at `failure`; `guard_exec`: the
// exec was the guard's own.
std::string start_error(const StartFailure& failure, const std::string& guard_path, const SpawnOptions& options,
                        bool guard_exec) {
    const char* why = std::strerror(failure.error);
    switch (failure.step) {
        case StartStep::Exec:
            if (guard_exec) return fmt::format("cannot run {}: {}", guard_path, why);
            return why;
        case StartStep::Setup: return fmt::format("{} cannot start the program: {}", kGuardName, why);
        case StartStep::Socket: return fmt::format("cannot hand {} its socket: {}", kGuardName, why);
        case StartStep::StandardInput: return fmt::format("cannot set up the standard input: {}", why);
        case StartStep::StandardOutput: return fmt::format("cannot set up the standard output: {}", why);
        case StartStep::StandardError: return fmt::format("cannot set up the standard error: {}", why);
        case StartStep::WorkingFolder:
            return fmt::format("cannot enter the working folder {}: {}",
                               options.working_dir.value_or(std::filesystem::path()).string(), why);
        case StartStep::ProcessGroup: return fmt::format("cannot give the program a process group of its own: {}", why);
    }
    return why;
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::map<std::string, std::string> env_map;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view kv(*e);
        const auto eq = kv.find('=');
        if (eq == std::string_view::npos) continue;
        env_map.insert_or_assign(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    for (const auto& [k, v] : extra) env_map.insert_or_assign(k, v);
    std::vector<std::string> out;
    for (const auto& [k, v] : env_map) out.push_back(k + "=" + v);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The processes of `stats` that have ended but are not collected yet (zombies).
std::unordered_set<Pid> ended_of(const std::vector<proc::Stat>& stats) {
    std::unordered_set<Pid> ended;
    for (const auto& st : stats) {
        if (st.state == 'Z' || st.state == 'X') ended.insert(st.pid);
    }
    return ended;
}

// Whether nothing of a family runs but its guard and the guard's keeper;
// none when /proc cannot tell. A listing of every process cannot answer
// this: a process read early may start another and end before the listing
// is done, and neither shows in it. Their children can: a process of the
// family that ends hands its children to the keeper or the guard (child
// subreapers) as it ends, and only a running process starts one. So once the
// keeper has no running child, nothing comes below it again, and then
// whatever runs has a running child of the guard's above it. Keeper first;
// both must hold still meanwhile (see hold_still): the kernel lists a
// process's children one after another, and one that its parent collects
// meanwhile makes it skip the next.
std::optional<bool> nothing_runs_below(const ProcessRef& guard, const ProcessRef& keeper) {
    const auto below_keeper = proc::running_children(keeper);
    if (!below_keeper) return std::nullopt;
    if (!below_keeper->empty()) return false;
    const auto below_guard = proc::running_children(guard);
    if (!below_guard) return std::nullopt;
    return std::all_of(below_guard->begin(), below_guard->end(), [&](Pid child) { return child == keeper.pid; });
}

// True when the process `ref` is stopped, or has ended.
bool holds_still(const ProcessRef& ref) {
    const auto st = proc::read_stat(ref.pid);
    return !st || st->ref() != ref || std::string_view("TtZX").find(st->state) != std::string_view::npos;
}

// Stops (SIGSTOP) the process `ref` that `pidfd` is on (-1: ended already)
// and waits until it has stopped or ended; false when that has not happened
// by `deadline`. Stopped, it collects no child, so its list of children
// only grows.
bool hold_still(int pidfd, const ProcessRef& ref, std::chrono::steady_clock::time_point deadline) {
    if (pidfd < 0) return true;
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGSTOP, nullptr, 0);
    while (!holds_still(ref)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void let_go_on(int pidfd) {
    if (pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, SIGCONT, nullptr, 0);
}

ExitStatus status_of(int code, int status) {
    ExitStatus s;
    if (code == CLD_EXITED) s.code = status;
    else s.signal = status;
    return s;
}

}  // namespace

quenza::Result<std::shared_ptr<Family>, std::string> Family::start(const SpawnOptions& options) {
    const auto path = find_program(options.program);
    if (!path) return quenza::make_err(std::string(std::strerror(ENOENT)));
    auto exe = current_executable();
    if (!exe) return quenza::make_err(fmt::format("cannot find the program's folder: {}", exe.error()));
    const std::string guard_path = (exe->parent_path() / kGuardName).string();

    std::vector<std::string> argv_store{guard_path, *path, options.program.string()};
    argv_store.insert(argv_store.end(), options.args.begin(), options.args.end());
    auto argv = pointers(argv_store);
    auto env_store = environment_with(options.env);
    auto envp = pointers(env_store);

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return quenza::make_err(std::string(std::strerror(errno)));
    UniqueFd ours{pair[0]};
    UniqueFd theirs{pair[1]};
    int report_fds[2];
    if (::pipe2(report_fds, O_CLOEXEC) != 0) return quenza::make_err(std::string(std::strerror(errno)));
    UniqueFd report_read{report_fds[0]};
    UniqueFd report_write{report_fds[1]};

    const int descriptors = descriptor_limit();
    const pid_t pid = ::fork();
    if (pid == 0)
        exec_guard(guard_path.c_str(), argv.data(), envp.data(), options, theirs.get(), report_write.get(),
                   descriptors);
    if (pid < 0) return quenza::make_err(std::string(std::strerror(errno)));
    theirs.reset();
    report_write.reset();
    // Set from both sides, so that the group exists whichever runs first.
    ::setpgid(pid, pid);

    if (const auto failure = read_start_failure(report_read.get())) {
        proc::reap(static_cast<Pid>(pid));
        return quenza::make_err(start_error(*failure, guard_path, options, true));
    }
    // Our own unreaped child: its id is still its own.
    UniqueFd guard_fd{proc::open_pidfd(static_cast<Pid>(pid))};
    if (guard_fd.get() < 0) {
        const std::string why = std::strerror(errno);
        ::kill(pid, SIGKILL);
        proc::reap(static_cast<Pid>(pid));
        return quenza::make_err(why);
    }
    const auto guard_stat = proc::read_stat(static_cast<Pid>(pid));
    ProcessHandle guard(static_cast<Pid>(pid), guard_stat ? guard_stat->start_time : 0, guard_fd.release());

    guard::Message answer{};
    int passed = -1;
    pollfd p{ours.get(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, kStartAnswerMs)) < 0 && errno == EINTR) {}
    const bool got = ready > 0 && receive(ours.get(), answer, passed);
    UniqueFd program_fd{passed};
    if (!got || answer.kind != guard::Kind::Started || program_fd.get() < 0) {
        // The keeper sees the guard go and ends the program (if any).
        guard.force_stop();
        proc::reap(static_cast<Pid>(pid));
        if (got && answer.kind == guard::Kind::StartFailed)
            return quenza::make_err(
                start_error({static_cast<StartStep>(answer.code), answer.value}, guard_path, options, false));
        return quenza::make_err(fmt::format("{} did not start the program", kGuardName));
    }
    const auto program_pid = static_cast<Pid>(answer.value);
    const auto program_stat = proc::read_stat(program_pid);
    ProcessHandle program(program_pid, program_stat ? program_stat->start_time : 0, program_fd.release());
    const auto keeper_pid = static_cast<Pid>(answer.code);
    const auto keeper_stat = proc::read_stat(keeper_pid);
    const ProcessRef keeper{keeper_pid, keeper_stat ? keeper_stat->start_time : 0};

    std::shared_ptr<Family> family(new Family(std::move(guard), keeper, std::move(program), ours.release()));
    Registry::instance().add(family);
    std::thread(&Family::watch, family).detach();
    return family;
}

Family::Family(ProcessHandle guard, ProcessRef keeper, ProcessHandle program, int control)
    : guard_(std::move(guard)), keeper_(keeper), program_(std::move(program)), control_(control) {}

Family::~Family() {
    if (control_ >= 0) ::close(control_);
}

void Family::send(guard::Kind kind) const {
    const guard::Message m{kind};
    while (::send(control_, &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {}
}

void Family::terminate_all() const { send(guard::Kind::Terminate); }
void Family::kill_all() const { send(guard::Kind::Kill); }

bool Family::kill_all_past_guard(std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const UniqueFd keeper{proc::open_pidfd(keeper_)};  // none once it has ended
    const int guard = guard_.native_handle();
    // The guard and the keeper go last, and only once nothing else runs: as
    // child subreapers, even stopped ones, they keep below themselves what
    // the processes killed before them leave orphaned, so that the next round
    // finds it; without them it would run free of the shell for good. They
    // hold still while what they hold is counted.
    const auto counted_none = [&](std::size_t listed) {
        if (!hold_still(keeper.get(), keeper_, deadline) || !hold_still(guard, guard_.ref(), deadline)) return false;
        const bool none = nothing_runs_below(guard_.ref(), keeper_).value_or(listed == 0);
        return none && holds_still(keeper_) && holds_still(guard_.ref());
    };
    for (;;) {
        std::size_t running = 0;
        for (const auto& ref : left()) {
            if (ref == guard_.ref() || ref == keeper_) continue;
            ++running;
            const int fd = proc::open_pidfd(ref);
            if (fd < 0) continue;  // ended since the listing, or its id is another's now
            ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
            ::close(fd);
        }
        if (counted_none(running)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            // What still runs stays below them; they go on, and the guard,
            // asked to end the family, does so as soon as it can.
            let_go_on(keeper.get());
            let_go_on(guard);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A keeper collects the program, tells how it ended, and ends by itself
    // once it holds nothing: it gets a moment for that.
    if (keeper) {
        let_go_on(keeper.get());
        pollfd p{keeper.get(), POLLIN, 0};
        while (::poll(&p, 1, static_cast<int>(kKeeperReportBound.count())) < 0 && errno == EINTR) {}
        ::syscall(SYS_pidfd_send_signal, keeper.get(), SIGKILL, nullptr, 0);
    }
    // The guard's and the keeper's ended children go to the system, which collects them.
    guard_.force_stop();
    return wait_ended(bound);
}

bool Family::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool Family::wait_ended(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_; });
}

std::optional<ExitStatus> Family::program_status() const {
    std::lock_guard lock(mutex_);
    return program_status_;
}

std::optional<ExitStatus> Family::wait_program(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return program_status_.has_value(); });
    return program_status_;
}

std::vector<ProcessRef> Family::members() const {
    auto tree = proc::subtree(proc::all_stats(), guard_.ref());
    std::erase_if(tree, [&](const ProcessRef& ref) { return ref == guard_.ref() || ref == keeper_; });
    return tree;
}

std::vector<ProcessRef> Family::left() const {
    const auto stats = proc::all_stats();
    const auto ended = ended_of(stats);
    std::vector<ProcessRef> out;
    // A keeper whose guard was killed is no longer below the guard: it is
    // looked for on its own, with what it holds.
    for (const auto& root : {guard_.ref(), keeper_}) {
        for (const auto& ref : proc::subtree(stats, root)) {
            if (!ended.contains(ref.pid) && std::find(out.begin(), out.end(), ref) == out.end()) out.push_back(ref);
        }
    }
    return out;
}

void Family::watch(std::shared_ptr<Family> family) {
    auto take_messages = [&] {
        guard::Message m{};
        int passed = -1;
        while (receive(family->control_, m, passed)) {
            if (passed >= 0) ::close(passed);
            if (m.kind != guard::Kind::Exited) continue;
            {
                std::lock_guard lock(family->mutex_);
                family->program_status_ = status_of(m.code, m.value);
            }
            family->changed_.notify_all();
        }
    };
    // The family has ended once the guard has, and once the guard's end of
    // the socket has closed: the keeper holds it too, and outlives a guard
    // that was killed for as long as it takes to end the family.
    bool guard_ended = false;
    bool socket_closed = false;
    while (!guard_ended || !socket_closed) {
        pollfd p[2] = {{socket_closed ? -1 : family->control_, POLLIN, 0},
                       {guard_ended ? -1 : family->guard_.native_handle(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;  // EINTR: nothing else fails with valid descriptors
        // What came before a hang-up is read too; take_messages reads until a
        // read brings no whole message, so once a wake-up is enough.
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) take_messages();
        if ((p[0].revents & (POLLHUP | POLLERR)) != 0) socket_closed = true;
        if (p[1].revents != 0) guard_ended = true;
    }
    // Out of the list before the guard's id is freed, and collected before
    // anyone hears that the family has ended (a restart that follows leaves
    // no zombie behind).
    Registry::instance().remove(family.get());
    proc::collect(family->guard_.native_handle());
    {
        std::lock_guard lock(family->mutex_);
        // A guard that was killed took its program with it, how is unknown.
        if (!family->program_status_) family->program_status_ = ExitStatus{};
        family->ended_ = true;
    }
    family->changed_.notify_all();
}

std::shared_ptr<Family> find_family(Pid pid) { return Registry::instance().find(pid); }

std::vector<std::shared_ptr<Family>> live_families() { return Registry::instance().all(); }

bool started_by_this_shell(Pid pid) {
    auto& registry = Registry::instance();
    const auto is_guard = [&](Pid p) { return registry.has_guard(p); };
    return is_guard(pid) || proc::has_ancestor(pid, is_guard);
}

}  // namespace corvane::platform
