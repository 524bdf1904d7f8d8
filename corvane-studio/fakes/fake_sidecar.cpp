// A stand-in sidecar for the shell's tests: listens on loopback, answers
// every HTTP request with a fixed status and body after a delay, and can
// ignore SIGTERM and fork children that listen as well.
//
//   fake_sidecar [--port P]... [--port6 P]... [--status N] [--body TEXT] [--body-bytes N]
//                [--content-type TYPE] [--delay-ms N] [--ignore-term] [--child-port P]...
//                [--child-detach group|session] [--child-keeps-listeners] [--signal-group SIG]...
//                [--child-stops-guard] [--child-chain MS]
//
// --body-bytes answers N bytes "x" in place of the body.//
// --port listens on 127.0.0.1:P (0: a port the system picks), --port6 on
// [::1]:P. Each --child-port forks a child that listens on 127.0.0.1:P with
// the same answer and the same SIGTERM setting. --child-detach moves each
// child out of the sidecar's process group: "group" into a group of its own,
// "session" into a session of its own through a double fork (the listening
// grandchild is left without its parent, as a daemon is). With
// --child-keeps-listeners each child serves its parent's sockets too, as a
// server that hands its work to a detached process does. Once every socket
// (children's included) listens, one line goes to standard output:
//   ready <pid> <port>... [child <pid> <port>]...
// Exits on SIGTERM unless --ignore-term; SIGKILL always ends it.
// Each --signal-group sends signal number SIG to the sidecar's own process
// group once its children are up, before the ready line, as a wrapper script's
// `kill 0` does; the sidecar itself ignores SIG while it sends, so it runs on
// (a child in its group gets the signal).
// With --child-stops-guard each child sends SIGSTOP to the guard that holds
// its family (the uppermost of the corvane-sidecar-guard processes above it)
// before it reports that it listens.
// With --child-chain each child, once it has reported, hands itself on for
// MS milliseconds: it forks a successor and ends at once, and the successor
// does the same (a fork chain, whose living member a kill that goes by a
// listing of the processes keeps missing); then the last one ends.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    std::vector<int> ports;
    std::vector<int> ports6;
    std::vector<int> child_ports;
    int status = 200;
    std::string body = R"({"status":"ok","version":"0.1.0"})";
    std::string content_type = "application/json";
    int delay_ms = 0;
    bool ignore_term = false;
    std::string child_detach;  // "", "group" or "session"
    bool child_keeps_listeners = false;
    std::vector<int> group_signals;
    bool child_stops_guard = false;
    int child_chain_ms = 0;
};

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::_Exit(2);
}

int listen_on(int port, bool v6) {
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die("socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc;
    if (v6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        a.sin6_addr = in6addr_loopback;
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) die("bind");
    if (::listen(fd, 64) != 0) die("listen");
    return fd;
}

// The process's command name and its parent's id; false when it cannot be read.
bool read_stat(pid_t pid, std::string& comm, pid_t& parent) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return false;
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    const std::string stat(text, n);
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    comm = stat.substr(open + 1, close - open - 1);
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) != 1) return false;
    parent = ppid;
    return true;
}

// The guard above this process: the uppermost of the guard's processes (the
// guard and its keeper) on the way up.
pid_t guard_above() {
    pid_t guard = 0;
    for (pid_t pid = ::getppid(); pid > 1;) {
        std::string comm;
        pid_t parent = 0;
        if (!read_stat(pid, comm, parent)) break;
        // The kernel keeps 15 bytes of a command name.
        if (comm == std::string("corvane-sidecar-guard").substr(0, 15)) guard = pid;
        else if (guard != 0) break;
        pid = parent;
    }
    return guard;
}

// Forks a successor and ends, in the successor again a millisecond later,
// until `how_long` has passed since the first one began.
[[noreturn]] void chain_for(std::chrono::milliseconds how_long) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const pid_t next = ::fork();
        if (next != 0) std::_Exit(next < 0 ? 2 : 0);
    }
    std::_Exit(0);
}

int bound_port(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

void answer(int conn, const Options& o) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    if (o.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.delay_ms));
    const std::string head = "HTTP/1.1 " + std::to_string(o.status) + " Fake\r\nContent-Type: " + o.content_type +
                             "\r\n"
                             "Content-Length: " +
                             std::to_string(o.body.size()) + "\r\nConnection: close\r\n\r\n";
    const std::string reply = head + o.body;
    std::size_t off = 0;
    while (off < reply.size()) {
        const ssize_t n = ::write(conn, reply.data() + off, reply.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    ::close(conn);
}

[[noreturn]] void serve(std::vector<int> fds, const Options& o) {
    std::vector<std::thread> acceptors;
    for (int fd : fds) {
        acceptors.emplace_back([fd, &o] {
            for (;;) {
                const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn < 0) continue;
                std::thread([conn, &o] { answer(conn, o); }).detach();
            }
        });
    }
    for (auto& t : acceptors) t.join();
    std::_Exit(0);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::_Exit(2);
            }
            return argv[++i];
        };
        if (a == "--port") o.ports.push_back(std::atoi(next().c_str()));
        else if (a == "--port6") o.ports6.push_back(std::atoi(next().c_str()));
        else if (a == "--child-port") o.child_ports.push_back(std::atoi(next().c_str()));
        else if (a == "--status") o.status = std::atoi(next().c_str());
        else if (a == "--body") o.body = next();
        else if (a == "--body-bytes") o.body.assign(std::strtoul(next().c_str(), nullptr, 10), 'x');
        else if (a == "--content-type") o.content_type = next();
        else if (a == "--delay-ms") o.delay_ms = std::atoi(next().c_str());
        else if (a == "--ignore-term") o.ignore_term = true;
        else if (a == "--child-detach") o.child_detach = next();
        else if (a == "--child-keeps-listeners") o.child_keeps_listeners = true;
        else if (a == "--signal-group") o.group_signals.push_back(std::atoi(next().c_str()));
        else if (a == "--child-stops-guard") o.child_stops_guard = true;
        else if (a == "--child-chain") o.child_chain_ms = std::atoi(next().c_str());
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            std::_Exit(2);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (o.ignore_term) ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);

    std::string line = "ready " + std::to_string(::getpid());
    std::vector<int> fds;
    for (int p : o.ports) fds.push_back(listen_on(p, false));
    for (int p : o.ports6) fds.push_back(listen_on(p, true));
    for (int fd : fds) line += " " + std::to_string(bound_port(fd));

    for (int p : o.child_ports) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) die("pipe");
        const pid_t child = ::fork();
        if (child < 0) die("fork");
        if (child == 0) {
            ::close(ready[0]);
            if (!o.child_keeps_listeners) {
                for (int fd : fds) ::close(fd);
            }
            if (o.child_detach == "group") ::setpgid(0, 0);
            if (o.child_detach == "session") {
                const pid_t daemon = ::fork();
                if (daemon < 0) die("fork");
                if (daemon > 0) std::_Exit(0);
                ::setsid();
            }
            const int fd = listen_on(p, false);
            if (o.child_stops_guard) {
                const pid_t guard = guard_above();
                if (guard == 0 || ::kill(guard, SIGSTOP) != 0) die("stop the guard");
            }
            const std::string said = std::to_string(::getpid()) + " " + std::to_string(bound_port(fd));
            if (::write(ready[1], said.data(), said.size()) < 0) std::_Exit(2);
            ::close(ready[1]);
            if (o.child_chain_ms > 0) {
                ::close(fd);
                chain_for(std::chrono::milliseconds(o.child_chain_ms));
            }
            std::vector<int> served{fd};
            if (o.child_keeps_listeners) served.insert(served.end(), fds.begin(), fds.end());
            serve(served, o);
        }
        ::close(ready[1]);
        char buf[64] = {};
        if (::read(ready[0], buf, sizeof buf - 1) <= 0) die("child");
        ::close(ready[0]);
        // The double fork's middle process has ended: collect it.
        if (o.child_detach == "session") ::waitpid(child, nullptr, 0);
        line += std::string(" child ") + buf;
    }

    for (int sig : o.group_signals) {
        // An ignored signal is dropped as it is sent: the default comes back after.
        const auto old = ::signal(sig, SIG_IGN);
        if (::kill(0, sig) != 0) die("kill");
        ::signal(sig, old);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (fds.empty()) {
        for (;;) ::pause();
    }
    serve(fds, o);
}
