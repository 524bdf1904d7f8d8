#pragma once
// Finding, freeing and stopping the sidecars' processes, and choosing ports.
//
// Every process is signalled through a handle on that very process, never by
// a bare id. A kill by port takes only processes this shell started and their
// descendants, whatever they are called; anything else listening there is
// left running and logged. Only the start-up clean-up of stale sidecars goes
// by name. Log target corvane_studio_lib::process.
//
// All functions but wait_for_port_release block their thread: run them on the
// runtime's blocking pool.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "corvane-core/platform/processes.hpp"
#include "corvane-core/runtime/runtime.hpp"

namespace corvane::process {

using platform::Pid;

//! Names of stale sidecars of an earlier shell, compared with the lower-cased
//! executable name and command line of a listener.
inline constexpr std::array<std::string_view, 3> kStalePatterns{"tarvik", "uvicorn", "app.main"};

//! Polling of a graceful stop: every 100 ms, until the whole seconds elapsed exceed 2.
inline constexpr std::chrono::milliseconds kStopPollInterval{100};
inline constexpr std::chrono::seconds kStopGraceSeconds{2};

//! Kills what listens on `port` when it belongs to a family this shell
//! started; logs what it leaves alone.
void kill_processes_on_port(std::uint16_t port);

//! The kill of kill_processes_on_port for a caller that reports on its own:
//! `announce` gets each process id before its kill; only the warning about a
//! listener left running goes to the log.
void kill_listeners_on_port(std::uint16_t port, const std::function<void(Pid)>& announce);

//! Kills every family this shell started, whatever of it still runs (the
//! last step before the exit).
void kill_started_processes();

//! Asks process `pid` (started by this shell) to stop, and once it has
//! ended, what is left of its family; whatever of the family still runs
//! after about 3 s is killed (kill_family). `name` names it in the log. True
//! once nothing of the family is left (also when `pid` is of no family of ours).
bool graceful_kill_pid(std::string_view name, Pid pid);
//! As graceful_kill_pid, with the stop request sent to the whole family at once.
bool graceful_kill_tree(Pid pid);

//! Kills the family of process `pid` (started by this shell) at once; any
//! other process with that id is left alone. As kill_family's.
bool force_kill_tree(Pid pid);

//! How long a guard gets to end its family when the shell asks.
inline constexpr std::chrono::seconds kGuardAnswerBound{1};
//! Kills the whole of `family` at once and waits for it to be gone: its
//! guard is asked first; a guard that has not ended it within
//! kGuardAnswerBound (one that a process of its family stopped, say) is
//! passed over (Family::kill_all_past_guard, for as long again). True once no
//! process of the family is left.
bool kill_family(const platform::Family& family);

//! The processes of `family` that have not ended, as "123 (fake_sidecar),
//! 124 (sleep)"; empty when none.
std::string left_of(const platform::Family& family);
//! What is left of the family of process `pid` (started by this shell), as
//! left_of gives it, once it has had up to `grace` more to end; empty when
//! nothing is left or `pid` is of no family of ours. Blocking.
std::string left_of_family(Pid pid, std::chrono::milliseconds grace = {});

//! Kills the listeners on `port` whose name matches a stale-sidecar pattern.
void cleanup_stale_sidecars(std::uint16_t port);

bool is_port_available(std::uint16_t port);

//! Up to `attempts` times: sleep `interval`, then test the port. True once it is free.
Task<bool> wait_for_port_release(std::uint16_t port, std::uint32_t attempts, std::chrono::milliseconds interval);

//! The port from the environment variable `env_name` when it reads and is
//! free, else `default_port` when free, else a free port the system picks.
std::optional<std::uint16_t> select_port(std::uint16_t default_port, std::optional<std::string_view> env_name);

//! Reads a port as the environment override gives it: decimal digits, one
//! leading "+" allowed, nothing else, 1 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace corvane::process
