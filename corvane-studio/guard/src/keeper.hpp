#pragma once
// The keeper: the guard's child, which runs the program and keeps its family.
// It is a child subreaper as the guard is, so the family's orphans become the
// keeper's children, and the keeper's own become the guard's should the
// keeper go: a SIGKILL of either leaves the other, which then ends the
// family. The keeper ends the family
//   - when its guard ends first (which the guard only does when it is killed);
//   - when it gets SIGTERM, SIGINT or SIGHUP from outside the family.
// It tells the guard and then the shell the program's id, tells the shell how
// the program ended, and ends as soon as the family is empty. Runs in the
// keeper, on its only thread.

#include <sys/types.h>

namespace corvane::guard {

//! Runs the program `path` with the arguments `argv` and keeps its family;
//! never returns. `guard`: the id of the guard, the caller's parent;
//! `tell_guard`: a pipe to the guard, which gets the program's id once it
//! runs (so that the guard can tell how the program ended should the keeper
//! be killed), and nothing when the start fails.
[[noreturn]] void run_keeper(const char* path, char* const* argv, pid_t guard, int tell_guard);

}  // namespace corvane::guard
