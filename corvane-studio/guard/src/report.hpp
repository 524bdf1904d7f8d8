#pragma once
// What the guard's processes tell the shell: one message on the guard's end
// of the socket pair (descriptor kControlFd), which the guard and its keeper
// both hold. Errors are ignored: a shell that has gone reads nothing any
// more. The guard's and the keeper's only thread runs it.

#include "corvane-core/platform/guard_protocol.hpp"
#include "corvane-core/platform/start_failure.hpp"

namespace corvane::guard {

//! Sends `m`, with the descriptor `pass_fd` riding along when it is not -1.
void tell_shell(platform::guard::Message m, int pass_fd = -1);

//! Tells the shell that the program's start failed at `failure`.
void tell_start_failed(const platform::StartFailure& failure);

}  // namespace corvane::guard
