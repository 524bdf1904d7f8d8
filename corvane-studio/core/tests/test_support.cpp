/*
 * Gives tests real processes, sockets, folders and environment variables to work against, and a
 * record of what is logged. A fake sidecar is started with its standard output on a pipe, and the
 * start blocks until the program prints one ready line, from which its ports and the pids of its
 * children are taken for later queries and for the cleanup. Waiting for a process or a condition
 * is done by polling every 20 ms against a steady clock. What a test takes is given back in
 * destructors, so the lifetime of each object bounds its effect on the test process and the
 * machine.
 */
#include "test_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace corvane::testing {

// The static initializer runs once, even with concurrent first calls, and hands ownership to the
// logging library while keeping a raw pointer. If it throws, the static stays uninitialized and
// the next call tries again. Every call drops the kept lines and the hook, so nothing carries over
// from an earlier test.
CapturingLogger& CapturingLogger::install() {
    static CapturingLogger* instance = [] {
        auto owned = std::make_unique<CapturingLogger>();
        CapturingLogger* raw = owned.get();
        if (!log::set_logger(std::move(owned))) throw std::runtime_error("a logger was installed before the tests'");
        log::set_max_level(log::Level::Debug);
        return raw;
    }();
    instance->clear();
    instance->on_record(nullptr);
    return *instance;
}

void CapturingLogger::log(const log::Record& record) {
    std::string line = std::string(log::level_name(record.level)) + " " + std::string(record.target) + " " +
                       std::string(record.message);
    // The hook is copied under the lock and called after it is released. A hook that calls lines()
    // or clear() would otherwise deadlock, since the mutex is not recursive.
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        hook = hook_;
    }
    if (hook) hook(line);
}

std::vector<std::string> CapturingLogger::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> CapturingLogger::matching(std::string_view needle) const {
    std::vector<std::string> out;
    // lines() locks and returns a copy, so the search runs without the lock. The needle is sought
    // in the whole kept line, level and target included.
    for (auto& l : lines()) {
        if (l.find(needle) != std::string::npos) out.push_back(l);
    }
    return out;
}

void CapturingLogger::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

void CapturingLogger::on_record(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

namespace {

// Reads one byte at a time, so nothing after the line feed is consumed. The 200 ms poll slices let
// the loop notice the 20 second deadline while the process stays silent. End of file ends the wait
// early, and the error shows the partial line.
std::string read_line(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) break;
        if (c == '\n') return line;
        line.push_back(c);
    }
    throw std::runtime_error("the fake sidecar did not report ready: '" + line + "'");
}

}  // namespace

FakeSidecar FakeSidecar::start(std::vector<std::string> args, Origin origin, std::filesystem::path program) {
    int pipe_fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the started program. It gets only the
    // duplicate on its standard output, which dup2 creates without that flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    FakeSidecar fake;
    if (origin == Origin::Ours) {
        platform::SpawnOptions options;
        options.program = program;
        options.args = std::move(args);
        options.out = platform::Stdio::to_fd(pipe_fds[1]);
        auto child = platform::spawn(options);
        if (!child) throw std::runtime_error("spawn: " + child.error());
        fake.child_.emplace(std::move(child).value());
        fake.pid_ = fake.child_->pid();
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        // The strings must all be in the vector before pointers to them are taken, because growth
        // could move them. posix_spawn does not search PATH, so the program has to be a usable
        // path.
        std::vector<std::string> store{program.string()};
        store.insert(store.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("posix_spawn failed");
        fake.foreign_pid_ = pid;
        fake.pid_ = static_cast<platform::Pid>(pid);
    }
    ::close(pipe_fds[1]);
    // This process's write end has to be closed by now: with it open, a program that dies before
    // reporting would never show as end of file, and the read would last until its deadline.
    const std::string line = read_line(pipe_fds[0]);
    ::close(pipe_fds[0]);

    // "ready <pid> <port>... [child <pid> <port>]..."
    std::istringstream words(line);
    std::string word;
    // Skips "ready" and the pid, which is known from the spawn. For "ready 4100 5001 child 4101
    // 5002" the loop then keeps port 5001, child pid 4101 and child port 5002.
    words >> word >> word;
    while (words >> word) {
        if (word == "child") {
            unsigned pid = 0, port = 0;
            words >> pid >> port;
            fake.child_pids_.push_back(pid);
            fake.child_ports_.push_back(static_cast<std::uint16_t>(port));
        } else {
            fake.ports_.push_back(static_cast<std::uint16_t>(std::stoi(word)));
        }
    }
    // Children come before the parent, and the destructor stops them in that order. A process that
    // has already gone yields no info and is left out.
    for (platform::Pid pid : fake.child_pids_) {
        if (auto info = platform::process_info(pid)) fake.refs_.push_back(info->ref);
    }
    if (auto info = platform::process_info(fake.pid_)) fake.refs_.push_back(info->ref);
    return fake;
}

FakeSidecar::~FakeSidecar() {
    for (const auto& ref : refs_) {
        if (auto h = platform::ProcessHandle::open(ref)) h->force_stop();
    }
    if (child_) (void)child_->wait_for(std::chrono::seconds(5));
    // A foreign process is still a direct child of this one, so it stays a zombie, its pid
    // reserved, until waitpid collects it.
    if (foreign_pid_ > 0) {
        ::kill(foreign_pid_, SIGKILL);
        ::waitpid(foreign_pid_, nullptr, 0);
    }
}

namespace {
// A process reaped between the open and the read fails the read with ESRCH:
// it has ended as surely as one whose entry is already gone.
bool zombie_or_gone(platform::Pid pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    std::string text(1024, '\0');
    const ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (got <= 0) return true;
    text.resize(static_cast<std::size_t>(got));
    // The name in parentheses may itself hold spaces and parentheses, so the last ")" marks its
    // end. In "4100 (a) b) S 1" the state letter S stands two characters after it.
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}
}  // namespace

bool is_alive(platform::Pid pid) { return !zombie_or_gone(pid); }

bool ends_within(platform::Pid pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (is_alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The check runs before the clock is looked at, so a zero timeout still tests once. A slow check
// is not interrupted and can outlast the timeout.
bool within(std::chrono::milliseconds timeout, const std::function<bool()>& check) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool reaped_within(const platform::ProcessRef& ref, std::chrono::milliseconds timeout) {
    return within(timeout, [&] {
        const auto info = platform::process_info(ref.pid);
        // A reused pid shows a different ref, which counts as gone.
        return !info || info->ref != ref;
    });
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the string holds the real path
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error code overload reports a failed removal without throwing, which in a destructor
    // would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied because the pointer from getenv may not survive setenv. A variable
    // that was unset stays distinct from one set to empty, and is unset again at the end.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

HeldPort::HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0)
        throw std::runtime_error("cannot hold a port");
    // Binding with port 0 lets the kernel choose, so the number can only be read back from the
    // socket.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

HeldPort::HeldPort(int family, std::uint16_t port) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)), port_(port) {
    // SO_REUSEADDR must be set before bind. It lets the bind succeed while old connections on the
    // port sit in TIME_WAIT, but not while another socket listens there.
    const int one = 1;
    const int zero = 0;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc;
    if (family == AF_INET6) {
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);  // dual stack
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_any;
        rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0 || ::listen(fd_, 4) != 0) {
        // A constructor that throws gets no destructor call, so the descriptor is closed here.
        release();
        throw std::runtime_error("cannot listen on the wildcard address");
    }
}

// Setting -1 makes a repeated call, or the destructor after it, do nothing. port() keeps answering
// the number after the release.
void HeldPort::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::size_t time_wait_sockets(std::uint16_t port) {
    // Lines of /proc/net/tcp*: "sl local_address rem_address st ...", the
    // local address as HEX_IP:HEX_PORT, state 06 for TIME_WAIT.
    std::size_t count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // Drops the column headings. A table that cannot be opened yields no lines and adds
        // nothing.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || state != "06") continue;
            // The port is hexadecimal: "0100007F:1F90" is counted for port 8080.
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) ++count;
        }
    }
    return count;
}

bool exchange_closed_by_server(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool closed_by_server = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buf[4096];
            ssize_t n;
            // Reading until the server closes keeps this side from closing first, which would put
            // TIME_WAIT on the client's end instead. A reset gives -1 rather than 0 and counts as
            // a failed exchange.
            while ((n = ::read(fd, buf, sizeof buf)) > 0) {}
            closed_by_server = n == 0;
        }
    }
    ::close(fd);
    return closed_by_server;
}

}  // namespace corvane::testing
