#pragma once
// The process listing of /proc: what the shell and the sidecar guard read of
// every process (id, parent, group, start time, state); and the pidfds and
// the collecting of their own ended children that both use. Standard library
// only, so that the guard links nothing else. Any thread; reap and collect
// block until the child has ended.

#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

using Pid = std::uint32_t;

//! One process as seen at one moment: its id and its start time, which
//! together tell it apart from a later process that reuses the id.
struct ProcessRef {
    Pid pid = 0;
    std::uint64_t start_time = 0;
    friend bool operator==(const ProcessRef&, const ProcessRef&) = default;
};

namespace proc {

//! One process's line of /proc/<pid>/stat.
struct Stat {
    Pid pid = 0;
    Pid parent = 0;
    Pid group = 0;
    std::uint64_t start_time = 0;
    char state = '?';  //!< 'R', 'S', ..., 'Z' for a zombie
    std::string comm;
    ProcessRef ref() const { return {pid, start_time}; }
};

//! A whole decimal number, nothing before or after it.
template <class T>
bool parse_decimal(std::string_view s, T& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

//! The blank-separated fields of a line.
std::vector<std::string_view> fields(std::string_view line);

//! The ids of every process now.
std::vector<Pid> all_pids();

//! The whole of a small /proc file; none when it cannot be read (a process
//! reaped meanwhile fails the read).
std::optional<std::string> read_small_file(const std::string& path);

std::optional<Stat> read_stat(Pid pid);

//! Every process at one moment (as near as /proc allows), each read once.
std::vector<Stat> all_stats();

//! `root` and its descendants in `stats`, parents before children; empty when
//! `root` is not among them.
std::vector<ProcessRef> subtree(const std::vector<Stat>& stats, const ProcessRef& root);

//! The children of `parent` that have not ended, from /proc/<pid>/task/*/children,
//! read twice: a child that came between the two reads counts as running.
//! Exact only while `parent` collects no child (it is stopped): the kernel
//! lists the children one after another, and one collected meanwhile makes
//! it skip another. Empty once `parent` has ended or its id belongs to
//! another process (its children are then another's); none when the files
//! cannot be read while it runs (a kernel without them).
std::optional<std::vector<Pid>> running_children(const ProcessRef& parent);

//! True when an ancestor of `pid` (its parent, the parent's parent, and so
//! on up to init; a zombie still names its parent) is one for which `is`
//! holds. False too when the walk meets a process that cannot be read (ended
//! and collected meanwhile) before such an ancestor.
bool has_ancestor(Pid pid, const std::function<bool(Pid)>& is);

//! A pidfd on the process `ref` names (the caller closes it); -1 when it has
//! ended, or when its id now belongs to a process that started at another
//! time (reused between a listing and the open).
int open_pidfd(const ProcessRef& ref);

//! A pidfd on the process with the id `pid` now (the caller closes it); -1
//! when there is none. Only where the id cannot have passed to another
//! process since the caller learnt it: a child of the caller that it has not
//! collected, or its parent (checked with getppid after the open).
int open_pidfd(Pid pid);

//! Waits until the caller's child `pid` has ended and collects it (a wait a
//! signal breaks off is taken up again). Only for a child that is ending or
//! is sure to end.
void reap(Pid pid);

//! As reap, for the caller's child that the pidfd `pidfd` is on.
void collect(int pidfd);

}  // namespace proc
}  // namespace corvane::platform
