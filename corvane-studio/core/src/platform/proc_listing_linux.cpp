/*
 * Reads processes and their family links from /proc as text, and opens and waits on pidfds.
 * read_small_file and fields feed read_stat, which the listing, the ancestor walk and the checked
 * pidfd open build on. Processes come and go between two reads, so an entry that vanished is
 * skipped or gives an empty result, and a ProcessRef pairs an id with a start time, since an id
 * alone can be reused.
 */
#include "corvane-core/platform/proc_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <string_view>
#include <unordered_map>

namespace corvane::platform::proc {

// The views point into s, so its text must outlive the result. Runs of blanks give no empty
// fields; a newline is not a separator and stays in its field.
std::vector<std::string_view> fields(std::string_view s) {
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

std::vector<Pid> all_pids() {
    std::vector<Pid> pids;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return pids;
    while (dirent* e = ::readdir(dir)) {
        Pid pid = 0;
        if (parse_decimal(std::string_view(e->d_name), pid) && pid > 0) pids.push_back(pid);
    }
    ::closedir(dir);
    return pids;
}

std::optional<std::string> read_small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[4096];
    // Reads to the end, as /proc files mostly report a size of 0. An empty file gives an empty
    // string, unlike a failed open.
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// /proc/<pid>/stat: "pid (comm) state ppid pgrp ... starttime(22nd field) ...";
// comm may hold blanks and parentheses, so fields are counted from the last ')'.
std::optional<Stat> read_stat(Pid pid) {
    const auto text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    const auto open = text->find('(');
    const auto close = text->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    // For "7 (a) b) S 1 7", cutting at the last ')' leaves S, 1 and 7 as fields, and comm is "a)
    // b".
    const auto f = fields(std::string_view(*text).substr(close + 1));
    // f[0] is the state (field 3), so field N is f[N - 3].
    if (f.size() < 20) return std::nullopt;
    Stat st;
    st.pid = pid;
    st.state = f[0].front();
    st.comm = text->substr(open + 1, close - open - 1);
    if (!parse_decimal(f[1], st.parent) || !parse_decimal(f[2], st.group) || !parse_decimal(f[19], st.start_time))
        return std::nullopt;
    return st;
}

std::vector<Stat> all_stats() {
    std::vector<Stat> out;
    for (Pid pid : all_pids()) {
        if (auto st = read_stat(pid)) out.push_back(std::move(*st));
    }
    return out;
}

// Breadth-first from root: if 10 has children 11 and 12, and 11 has 13, the result is 10, 11, 12,
// 13. Empty when the listing lacks root with the same start time.
std::vector<ProcessRef> subtree(const std::vector<Stat>& stats, const ProcessRef& root) {
    const bool present = std::any_of(stats.begin(), stats.end(), [&](const Stat& st) { return st.ref() == root; });
    if (!present) return {};
    std::unordered_map<Pid, std::vector<ProcessRef>> children;
    for (const auto& st : stats) children[st.parent].push_back(st.ref());
    std::vector<ProcessRef> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        auto it = children.find(tree[i].pid);
        if (it == children.end()) continue;
        for (const auto& child : it->second) {
            // Parent links read at different moments could form a loop; this keeps the walk
            // finite.
            if (std::find(tree.begin(), tree.end(), child) == tree.end()) tree.push_back(child);
        }
    }
    return tree;
}

namespace {

// The ids in /proc/<pid>/task/*/children; none when a file cannot be read.
std::optional<std::vector<Pid>> listed_children(Pid pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<Pid> children;
    bool unreadable = false;
    while (dirent* e = ::readdir(dir)) {
        Pid tid = 0;
        if (!parse_decimal(std::string_view(e->d_name), tid)) continue;
        const auto text = read_small_file(tasks + "/" + e->d_name + "/children");
        if (!text) {
            // One unreadable thread voids the answer: a partial list would pass for a complete
            // one.
            unreadable = true;
            continue;
        }
        for (const auto field : fields(*text)) {
            Pid child = 0;
            if (parse_decimal(field, child)) children.push_back(child);
        }
    }
    ::closedir(dir);
    if (unreadable) return std::nullopt;
    return children;
}

}  // namespace

// An empty list means no running children or a parent that has ended; nullopt means the children
// could not be read.
std::optional<std::vector<Pid>> running_children(const ProcessRef& parent) {
    const auto listed = listed_children(parent.pid);
    std::vector<Pid> running;
    if (listed) {
        std::copy_if(listed->begin(), listed->end(), std::back_inserter(running), [](Pid child) {
            const auto st = read_stat(child);
            return st && st->state != 'Z' && st->state != 'X';
        });
    }
    // A child that ended while the others were looked at handed its own
    // children to a subreaper; when that is `parent`, they show now.
    const auto again = listed_children(parent.pid);
    // Read last: a parent that is still the same running process had them all along.
    const auto st = read_stat(parent.pid);
    // Comes before the nullopt return, so an ended parent gives an empty list even if its listings
    // failed.
    if (!st || st->ref() != parent || st->state == 'Z' || st->state == 'X') return std::vector<Pid>{};
    if (!listed || !again) return std::nullopt;
    for (const Pid child : *again) {
        if (std::find(listed->begin(), listed->end(), child) == listed->end()) running.push_back(child);
    }
    return running;
}

// Asks about the parent first, never about the starting process itself, and about process 1 before
// it stops there.
bool has_ancestor(Pid pid, const std::function<bool(Pid)>& is) {
    // Bounded: the ancestors are read one at a time, not at one moment.
    for (int depth = 0; depth < 4096; ++depth) {
        const auto st = read_stat(pid);
        if (!st || st->parent == 0) return false;  // 0: a parent outside this PID namespace
        pid = st->parent;
        if (is(pid)) return true;
        if (pid == 1) return false;
    }
    return false;
}

int open_pidfd(Pid pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    return fd < 0 ? -1 : fd;
}

int open_pidfd(const ProcessRef& ref) {
    const int fd = open_pidfd(ref.pid);
    if (fd < 0) return -1;
    // Checked after the open: the handle holds the process it was opened on.
    const auto st = read_stat(ref.pid);
    // A different start time means the id was reused between the caller's look and the open.
    if (!st || st->start_time != ref.start_time) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void reap(Pid pid) {
    while (::waitpid(static_cast<pid_t>(pid), nullptr, 0) < 0 && errno == EINTR) {}
}

// WEXITED without WNOHANG blocks until that child ends, then frees its process entry.
void collect(int pidfd) {
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) != 0 && errno == EINTR) {}
}

}  // namespace corvane::platform::proc
