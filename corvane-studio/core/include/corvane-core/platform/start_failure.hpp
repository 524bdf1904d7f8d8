#pragma once
// A start that fails in a forked child before its program runs: the child
// tells its parent which step failed, and the errno, over a close-on-exec
// pipe, then ends. An exec that succeeds closes the pipe, so the parent reads
// either a failure or the pipe's end. The shell starts a guard so, and the
// guard's keeper its program.
//
// fail_start runs on the forked child's only thread and makes only calls
// that are safe between fork and exec; read_start_failure runs in the parent,
// on any thread.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

namespace corvane::platform {

//! The step of a start that failed.
enum class StartStep : std::int32_t {
    Exec = 0,        //!< running the program file
    Setup,           //!< the guard's own preparations (its signals, its pipes, the fork of its keeper)
    Socket,          //!< handing the guard its socket
    StandardInput,   //!< the program's standard input
    StandardOutput,  //!< the program's standard output
    StandardError,   //!< the program's standard error
    WorkingFolder,   //!< entering the program's working folder
    ProcessGroup,    //!< a process group of the program's own
};

struct StartFailure {
    StartStep step = StartStep::Exec;
    std::int32_t error = 0;  //!< the errno
};

//! Tells the parent over `report` that `step` failed with `error`, and ends
//! the forked child.
[[noreturn]] inline void fail_start(int report, StartStep step, int error) noexcept {
    const StartFailure failure{step, error};
    while (::write(report, &failure, sizeof failure) < 0 && errno == EINTR) {}
    ::_exit(127);
}

//! Waits on `report` (the parent's end, its write end closed) until the
//! child's program runs (none) or the child tells how its start failed.
inline std::optional<StartFailure> read_start_failure(int report) {
    StartFailure failure;
    ssize_t n;
    while ((n = ::read(report, &failure, sizeof failure)) < 0 && errno == EINTR) {}
    // One write of a few bytes to a pipe comes whole or not at all.
    if (n != static_cast<ssize_t>(sizeof failure)) return std::nullopt;
    return failure;
}

}  // namespace corvane::platform
