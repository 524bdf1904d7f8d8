#pragma once
// What the shell and a sidecar's guard (the corvane-sidecar-guard program)
// say to each other over their socket pair (SOCK_SEQPACKET): one Message per
// packet. The guard is started as
//
//   corvane-sidecar-guard PATH ARGV0 [ARG]...
//
// with its end of the pair as descriptor kControlFd and nothing else but the
// standard streams; its child, the keeper, runs PATH with the arguments ARGV0
// ARG... as its own child, in the guard's environment, working folder and
// standard streams. The guard reads what the shell sends; the guard and the
// keeper both send to the shell, and the guard's end of the pair closes when
// both have ended. Both sides are built from this one header.

#include <cstdint>

namespace corvane::platform::guard {

//! The guard's end of the socket pair, in the guard.
inline constexpr int kControlFd = 3;

enum class Kind : std::uint8_t {
    // guard or keeper → shell (a descriptor rides along as SCM_RIGHTS)
    Started = 'S',      //!< `value`: the program's process id, a pidfd of it riding along; `code`: the keeper's
    StartFailed = 'E',  //!< `code`: the step that failed (a StartStep), `value`: its errno; the guard then ends
    Exited = 'X',       //!< the program ended: `code` is the siginfo code (CLD_EXITED, …), `value` its status
    // shell → guard
    Terminate = 'T',  //!< SIGTERM to every process of the family
    Kill = 'K',       //!< SIGKILL to every process of the family until none is left; the guard then ends
};

struct Message {
    Kind kind;
    std::int32_t code = 0;
    std::int32_t value = 0;
};

}  // namespace corvane::platform::guard
