#include "corvane-core/process/port_tools.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "corvane-core/log/log.hpp"
#include "corvane-core/platform/sidecar_family.hpp"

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

// How long killed processes get to end before a kill returns.
constexpr std::chrono::seconds kKilledEndBound{1};

bool ended_within(const platform::ProcessHandle& h, std::chrono::milliseconds left) { return h.wait_ended(left); }
bool ended_within(const std::shared_ptr<platform::Family>& f, std::chrono::milliseconds left) {
    return f->wait_ended(left);
}

// Waits until each of `killed` has ended, all within kKilledEndBound.
template <class Items>
void wait_all_ended(const Items& killed) {
    const auto deadline = std::chrono::steady_clock::now() + kKilledEndBound;
    for (const auto& k : killed) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ended_within(k, left)) break;
    }
}

// graceful_kill_pid and graceful_kill_tree: one algorithm, two messages sets.
struct StopTexts {
    std::string start, success, force;
};

// The stop request goes to the process (or, for a tree, to every process of
// its family); once the process has ended, what is left of its family is
// asked too. Whatever of the family still runs after about 3 s is killed.
bool graceful_stop(Pid pid, bool whole_tree, const StopTexts& texts) {
    log::info(kTarget, "{}", texts.start);
    const auto family = platform::find_family(pid);
    if (!family) {
        // An id of no family this shell started may belong to anybody: never signalled.
        if (platform::process_info(pid)) {
            log::warn(kTarget, "Not stopping PID {}: not a process this shell started", pid);
        } else {
            log::info(kTarget, "{}", texts.success);
        }
        return true;
    }
    bool family_asked = whole_tree;
    if (whole_tree) family->terminate_all();
    else family->program().request_stop();
    const auto sent = std::chrono::steady_clock::now();
    for (;;) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - sent);
        if (elapsed > kStopGraceSeconds) break;
        if (family->ended()) {
            log::info(kTarget, "{}", texts.success);
            return true;
        }
        if (!family_asked && !family->program().running()) {
            family->terminate_all();
            family_asked = true;
        }
        std::this_thread::sleep_for(kStopPollInterval);
    }
    log::info(kTarget, "{}", texts.force);
    return kill_family(*family);
}

// Past a guard that did not end its family (see kill_family).
bool kill_past_guard(const platform::Family& family) {
    log::warn(kTarget, "Sidecar guard PID {} did not end its family within {} s, killing the family's processes itself",
              family.guard_pid(), kGuardAnswerBound.count());
    return family.kill_all_past_guard(kGuardAnswerBound);
}

}  // namespace

bool kill_family(const platform::Family& family) {
    family.kill_all();
    return family.wait_ended(kGuardAnswerBound) || kill_past_guard(family);
}

std::string left_of(const platform::Family& family) {
    std::vector<std::string> described;
    for (const auto& ref : family.left()) {
        const auto info = platform::process_info(ref.pid);
        if (!info || info->ref != ref) continue;  // ended since the listing
        described.push_back(fmt::format("{} ({})", ref.pid, info->exe_name));
    }
    return fmt::format("{}", fmt::join(described, ", "));
}

std::string left_of_family(Pid pid, std::chrono::milliseconds grace) {
    const auto family = platform::find_family(pid);
    if (!family || family->wait_ended(grace)) return {};
    return left_of(*family);
}

void kill_processes_on_port(std::uint16_t port) {
    log::info(kTarget, "Checking for remaining processes on port {}...", port);
    kill_listeners_on_port(port, [port](Pid pid) { log::info(kTarget, "Killing process {} on port {}", pid, port); });
}

void kill_listeners_on_port(std::uint16_t port, const std::function<void(Pid)>& announce) {
    const auto listeners = platform::listeners_on_port(port);
    if (!listeners) return;
    std::vector<platform::ProcessHandle> killed;
    for (const auto& ref : *listeners) {
        if (is_self(ref.pid)) continue;
        const auto info = platform::process_info(ref.pid);
        if (!info || info->ref != ref) continue;  // gone since the listing
        if (!platform::started_by_this_shell(ref.pid)) {
            log::warn(kTarget, "Leaving process {} ({}) on port {} running: not started by this shell", ref.pid,
                      info->exe_name, port);
            continue;
        }
        announce(ref.pid);
        if (auto handle = force_kill(ref)) killed.push_back(std::move(*handle));
    }
    wait_all_ended(killed);
}

void kill_started_processes() {
    const auto families = platform::live_families();
    for (const auto& family : families) {
        for (const auto& ref : family->members()) {
            const auto info = platform::process_info(ref.pid);
            if (!info || info->ref != ref) continue;
            log::info(kTarget, "Killing process {} ({}) started by this shell", ref.pid, info->exe_name);
        }
        family->kill_all();
    }
    wait_all_ended(families);
    for (const auto& family : families) {
        if (!family->ended() && !kill_past_guard(*family))
            log::warn(kTarget, "Left running at the exit: {}", left_of(*family));
    }
}

bool force_kill_tree(Pid pid) {
    const auto family = platform::find_family(pid);
    return !family || kill_family(*family);
}

bool graceful_kill_pid(std::string_view name, Pid pid) {
    return graceful_stop(
        pid, false,
        {fmt::format("Sending graceful stop to {} PID {}...", name, pid),
         fmt::format("{} process terminated gracefully", name), fmt::format("Force killing {} PID {}...", name, pid)});
}

bool graceful_kill_tree(Pid pid) {
    return graceful_stop(
        pid, true,
        {fmt::format("Sending graceful stop to process tree PID {}...", pid), "Process tree terminated gracefully",
         fmt::format("Force killing process tree PID {}...", pid)});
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
