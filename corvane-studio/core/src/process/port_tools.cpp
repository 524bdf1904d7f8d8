#include "corvane-core/process/port_tools.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "corvane-core/log/log.hpp"
#include "corvane-core/platform/owned_processes.hpp"

namespace corvane::process {
namespace {

constexpr auto kTarget = log::target::kProcess;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

template <std::size_t N>
std::optional<std::string_view> matching_pattern(const platform::ProcessInfo& info,
                                                 const std::array<std::string_view, N>& patterns) {
    const std::string name = lower(info.exe_name);
    const std::string command = lower(info.command_line);
    for (auto p : patterns) {
        if (name.find(p) != std::string::npos || command.find(p) != std::string::npos) return p;
    }
    return std::nullopt;
}

bool is_self(Pid pid) { return pid == static_cast<Pid>(::getpid()); }

// Kills the process `ref` names, if it is still that process; its handle
// when it was.
std::optional<platform::ProcessHandle> force_kill(const platform::ProcessRef& ref) {
    if (is_self(ref.pid)) return std::nullopt;
    auto handle = platform::ProcessHandle::open(ref);
    if (handle) handle->force_stop();
    return handle;
}

// Adds to `tree` the descendants of `root` not in it yet: those below it, and
// those of its process group that its exit or theirs left elsewhere.
void add_descendants(const platform::ProcessHandle& root, std::vector<platform::ProcessHandle>& tree) {
    for (const auto& ref : platform::tree_and_group(root.ref())) {
        if (ref == root.ref() || is_self(ref.pid)) continue;
        const bool known = std::any_of(tree.begin(), tree.end(), [&](const auto& h) { return h.ref() == ref; });
        if (known) continue;
        if (auto h = platform::ProcessHandle::open(ref)) tree.push_back(std::move(*h));
    }
}

// How long stopped processes get to end before their orphans are collected.
constexpr std::chrono::seconds kStoppedEndBound{1};

// Once the stopped processes have ended (or the bound has run out), collects
// those of them, and of earlier stops, that became the shell's orphans, so
// that none stays a zombie.
void reap_once_ended(const std::vector<platform::ProcessHandle>& stopped) {
    const auto deadline = std::chrono::steady_clock::now() + kStoppedEndBound;
    for (const auto& h : stopped) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !h.wait_ended(left)) break;
    }
    platform::reap_adopted_orphans();
}

// graceful_kill_pid and graceful_kill_tree: one algorithm, two messages sets.
struct StopTexts {
    std::string start, success, force;
};

void graceful_stop(Pid pid, bool whole_tree, const StopTexts& texts) {
    log::info(kTarget, "{}", texts.start);
    auto root = platform::OwnedProcesses::instance().find(pid);
    if (!root) {
        // An id this shell holds no handle for may belong to anybody: never signalled.
        if (platform::process_info(pid)) {
            log::warn(kTarget, "Not stopping PID {}: not a process this shell started", pid);
        } else {
            log::info(kTarget, "{}", texts.success);
        }
        return;
    }
    // The tree is collected before the first signal, so children that the
    // stop request orphans are still known at the forced stop.
    std::vector<platform::ProcessHandle> tree;
    add_descendants(*root, tree);
    root->request_stop();
    if (whole_tree) {
        for (const auto& h : tree) h.request_stop();
    }
    const auto sent = std::chrono::steady_clock::now();
    for (;;) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - sent);
        if (elapsed > kStopGraceSeconds) break;
        if (!root->running()) {
            log::info(kTarget, "{}", texts.success);
            // The rest of a tree that was asked to stop is ending too.
            if (whole_tree) reap_once_ended(tree);
            else platform::reap_adopted_orphans();
            return;
        }
        std::this_thread::sleep_for(kStopPollInterval);
    }
    log::info(kTarget, "{}", texts.force);
    // Descendants started after the first look belong to the tree too.
    add_descendants(*root, tree);
    root->force_stop();
    for (const auto& h : tree) h.force_stop();
    tree.push_back(std::move(*root));
    reap_once_ended(tree);
}

}  // namespace

void kill_processes_on_port(std::uint16_t port) {
    log::info(kTarget, "Checking for remaining processes on port {}...", port);
    kill_listeners_on_port(port, [port](Pid pid) { log::info(kTarget, "Killing process {} on port {}", pid, port); });
}

void kill_listeners_on_port(std::uint16_t port, const std::function<void(Pid)>& announce) {
    const auto listeners = platform::listeners_on_port(port);
    if (!listeners) return;
    std::vector<platform::ProcessHandle> handles;
    for (const auto& ref : *listeners) {
        if (is_self(ref.pid)) continue;
        const auto info = platform::process_info(ref.pid);
        if (!info || info->ref != ref) continue;  // gone since the listing
        if (!platform::OwnedProcesses::instance().owns(ref.pid)) {
            log::warn(kTarget, "Leaving process {} ({}) on port {} running: not started by this shell", ref.pid,
                      info->exe_name, port);
            continue;
        }
        announce(ref.pid);
        if (auto killed = force_kill(ref)) handles.push_back(std::move(*killed));
    }
    reap_once_ended(handles);
}

void kill_started_processes() {
    for (const auto& ref : platform::spawned_group_members()) {
        if (is_self(ref.pid)) continue;
        const auto info = platform::process_info(ref.pid);
        if (!info || info->ref != ref) continue;
        log::info(kTarget, "Killing process {} ({}) started by this shell", ref.pid, info->exe_name);
        force_kill(ref);
    }
}

void force_kill_tree(Pid pid) {
    auto root = platform::OwnedProcesses::instance().find(pid);
    if (!root || !root->running()) return;
    std::vector<platform::ProcessHandle> tree;
    add_descendants(*root, tree);
    root->force_stop();
    for (const auto& h : tree) h.force_stop();
    tree.push_back(std::move(*root));
    reap_once_ended(tree);
}

void graceful_kill_pid(std::string_view name, Pid pid) {
    graceful_stop(
        pid, false,
        {fmt::format("Sending graceful stop to {} PID {}...", name, pid),
         fmt::format("{} process terminated gracefully", name), fmt::format("Force killing {} PID {}...", name, pid)});
}

void graceful_kill_tree(Pid pid) {
    graceful_stop(pid, true,
                  {fmt::format("Sending graceful stop to process tree PID {}...", pid),
                   "Process tree terminated gracefully", fmt::format("Force killing process tree PID {}...", pid)});
}

void cleanup_stale_sidecars(std::uint16_t port) {
    log::info(kTarget, "Scanning for stale sidecar processes on port {} (patterns: [\"{}\"])...", port,
              fmt::join(kStalePatterns, "\", \""));
    const auto listeners = platform::listeners_on_port(port);
    if (!listeners) {
        log::warn(kTarget, "Listener scan failed (/proc/net/tcp unreadable), cannot check port {}", port);
        return;
    }
    std::size_t killed = 0;
    for (const auto& ref : *listeners) {
        if (is_self(ref.pid)) continue;
        const auto info = platform::process_info(ref.pid);
        if (!info || info->ref != ref || !matching_pattern(*info, kStalePatterns)) continue;
        log::info(kTarget, "Killing stale sidecar PID {} on port {}", ref.pid, port);
        force_kill(ref);
        ++killed;
    }
    log::info(kTarget, "Stale cleanup: killed {} processes on port {}", killed, port);
}

bool is_port_available(std::uint16_t port) { return platform::can_bind_loopback(port); }

Task<bool> wait_for_port_release(std::uint16_t port, std::uint32_t attempts, std::chrono::milliseconds interval) {
    for (std::uint32_t attempt = 1; attempt <= attempts; ++attempt) {
        co_await sleep_for(interval);
        if (is_port_available(port)) {
            log::info(kTarget, "Port {} freed after cleanup (attempt {}/{})", port, attempt, attempts);
            co_return true;
        }
        if (attempt == attempts) {
            log::warn(kTarget, "Port {} still occupied after {} cleanup attempts, will fall back to random port", port,
                      attempts);
        } else {
            log::info(kTarget, "Port {} still occupied, waiting... (attempt {}/{})", port, attempt, attempts);
        }
    }
    co_return false;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    // Port 0 would let the system pick a port that nobody then knows.
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> select_port(std::uint16_t default_port, std::optional<std::string_view> env_name) {
    if (env_name) {
        const char* raw = std::getenv(std::string(*env_name).c_str());
        if (raw != nullptr) {
            if (const auto port = parse_port(raw)) {
                if (is_port_available(*port)) {
                    log::info(kTarget, "Selected port {} (method: env {})", *port, *env_name);
                    return port;
                }
                log::info(kTarget, "{}={} is not available, trying default", *env_name, *port);
            }
        }
    }
    if (is_port_available(default_port)) {
        log::info(kTarget, "Selected port {} (method: default)", default_port);
        return default_port;
    }
    log::warn(kTarget, "Default port {} still occupied after cleanup, falling back to random port", default_port);
    const auto port = platform::free_loopback_port();
    if (port) log::info(kTarget, "Selected port {} (method: fallback/random)", *port);
    return port;
}

}  // namespace corvane::process
