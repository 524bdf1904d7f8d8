#pragma once
// The guard's family: every process below the guard. The guard is their
// child subreaper, so a process of the family whose parent ends becomes the
// guard's child: the family never leaves the guard's tree, whatever its
// processes do with sessions and process groups. Runs on the guard's only thread.

#include <csignal>
#include <cstddef>

namespace corvane::guard {

//! Sends `sig` to every process of the family, each through a handle on that
//! very process (an id reused since the listing is left alone). How many got it.
std::size_t signal_family(int sig);

}  // namespace corvane::guard
