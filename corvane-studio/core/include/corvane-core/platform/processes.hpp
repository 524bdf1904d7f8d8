#pragma once
// The operating system's processes, as the shell needs them: who listens on a
// TCP port, what a process is called, its descendants, a handle that signals
// exactly one process, and starting a program from an argument vector.
//
// One implementation per platform (processes_linux.cpp here); callers never
// see the platform. All functions block briefly; any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane-core/platform/proc_listing.hpp"
#include "quenza-model/result.hpp"

namespace corvane::platform {

struct ProcessInfo {
    ProcessRef ref;
    Pid parent = 0;
    std::string exe_name;      //!< file name of the executable, e.g. "quenza-api"
    std::string command_line;  //!< arguments joined by blanks
};

//! The processes that hold a listening TCP socket on exactly `port`, on IPv4
//! or IPv6, each once, ordered by id; none when the system's socket tables
//! cannot be read at all. Sockets whose owner cannot be seen are left out.
std::optional<std::vector<ProcessRef>> listeners_on_port(std::uint16_t port);

std::optional<ProcessInfo> process_info(Pid pid);

//! `root` and all its descendants, parents before children; empty when `root`
//! is no longer the process it was.
std::vector<ProcessRef> process_tree(const ProcessRef& root);

//! The platform's name of an executable: "tarvik" here, "tarvik.exe" on Windows.
std::string executable_name(std::string_view base);

//! How a process ended.
struct ExitStatus {
    std::optional<int> code;    //!< exit code, when it exited
    std::optional<int> signal;  //!< signal number, when a signal ended it
    //! "exit code: 3", "signal: 9 (SIGKILL)".
    std::string text() const;
};

//! How long an ended program's guard may take to report how it ended.
inline constexpr std::chrono::seconds kStatusReportBound{1};

class Child;
class Family;
struct SpawnOptions;
quenza::Result<Child, std::string> spawn(const SpawnOptions& options);

//! A handle on exactly one process (a pidfd here). Signals go only through
//! it, so a process id that has been reused by another program is never hit.
class ProcessHandle {
public:
    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    //! A handle on the process `ref` names; none when it has ended or its id
    //! now belongs to another process.
    static std::optional<ProcessHandle> open(const ProcessRef& ref);

    bool valid() const noexcept { return fd_ >= 0; }
    Pid pid() const noexcept { return pid_; }
    std::uint64_t start_time() const noexcept { return start_time_; }
    ProcessRef ref() const noexcept { return {pid_, start_time_}; }
    int native_handle() const noexcept { return fd_; }

    //! True until the process has ended (a zombie has ended).
    bool running() const;
    //! Waits up to `timeout` for the process to end; true when it has.
    bool wait_ended(std::chrono::milliseconds timeout) const;
    //! Asks the process to stop (SIGTERM); false when it had ended already.
    bool request_stop() const;
    //! Ends the process at once (SIGKILL); false when it had ended already.
    bool force_stop() const;

    quenza::Result<ProcessHandle, std::string> duplicate() const;

private:
    friend class Family;
    ProcessHandle(Pid pid, std::uint64_t start_time, int fd) : pid_(pid), start_time_(start_time), fd_(fd) {}
    Pid pid_ = 0;
    std::uint64_t start_time_ = 0;
    int fd_ = -1;
};

//! Where a standard stream of a started program goes.
struct Stdio {
    enum class Kind : std::uint8_t { Inherit, Null, Fd };
    Kind kind = Kind::Inherit;
    int fd = -1;  //!< Kind::Fd: a descriptor of the caller's, duplicated into the child
    static Stdio inherit() { return {}; }
    static Stdio null() { return {Kind::Null, -1}; }
    static Stdio to_fd(int fd) { return {Kind::Fd, fd}; }
};

struct SpawnOptions {
    //! A path, or a bare name looked up on PATH.
    std::filesystem::path program;
    std::vector<std::string> args;  //!< without the program itself
    //! Set on top of the shell's own environment.
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::filesystem::path> working_dir;
    Stdio in = Stdio::null();
    Stdio out = Stdio::inherit();
    Stdio err = Stdio::inherit();
};

//! A program this shell started (see sidecar_family.hpp). Dropping it
//! neither stops nor waits for the program; its family's guard collects its exit.
class Child {
public:
    Child(Child&& other) noexcept = default;
    Child& operator=(Child&& other) noexcept = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    Pid pid() const noexcept { return handle().pid(); }
    const ProcessHandle& handle() const noexcept;
    //! The program with everything it started.
    const std::shared_ptr<Family>& family() const noexcept { return family_; }

    //! The exit status when the program has ended (unknown when its guard
    //! does not report it within kStatusReportBound), none while it runs.
    quenza::Result<std::optional<ExitStatus>, std::string> try_wait();
    //! Waits up to `timeout`; none when it is still running then.
    quenza::Result<std::optional<ExitStatus>, std::string> wait_for(std::chrono::milliseconds timeout);
    //! Ends the program at once (the rest of its family is left); an error
    //! when it had ended already.
    quenza::Result<void, std::string> kill();

private:
    friend quenza::Result<Child, std::string> spawn(const SpawnOptions& options);
    explicit Child(std::shared_ptr<Family> family) : family_(std::move(family)) {}
    std::shared_ptr<Family> family_;
};

//! Starts a program from an argument vector (never through a shell) below a
//! guard of its own: the program and everything it starts form a family that
//! can be stopped as one and ends with the shell, however the shell ends
//! (even by SIGKILL). See sidecar_family.hpp.
quenza::Result<Child, std::string> spawn(const SpawnOptions& options);

//! Binds a TCP listener on 127.0.0.1:port and closes it: true when the port is
//! free for a server that binds as the sidecars do (SO_REUSEADDR). Sockets left
//! in TIME_WAIT by a stopped server do not make it taken; a listener on
//! 127.0.0.1 or on the wildcard address does.
bool can_bind_loopback(std::uint16_t port);
//! A port that is free on 127.0.0.1 now, chosen by the system; none when no bind works.
std::optional<std::uint16_t> free_loopback_port();

//! Path of the running executable, as it was when the program started: the
//! first call reads it, later calls give the same path even after the file
//! has been replaced there (an upgrade), or deleted.
quenza::Result<std::filesystem::path, std::string> current_executable();

}  // namespace corvane::platform
