#pragma once
// The family: every process below the guard. The guard and its keeper (see
// keeper.hpp) are both child subreapers, so a process of the family whose
// parent ends becomes the keeper's child (the guard's, once the keeper has
// gone): the family never leaves the guard's tree, whatever its processes do
// with sessions and process groups. These functions work on the processes
// below the calling one; the guard's and the keeper's only thread runs them.

#include <sys/types.h>
#include <sys/wait.h>

#include <csignal>
#include <cstddef>
#include <functional>

namespace corvane::guard {

//! Sends `sig` to every process below this one but `spare` (0: none), each
//! through a handle on that very process (an id reused since the listing is
//! left alone). How many got it.
std::size_t signal_family(int sig, pid_t spare = 0);

//! Collects every child that has ended, telling `ended` of each. False once
//! no child is left: then nothing is below this process any more.
bool collect_ended(const std::function<void(const siginfo_t&)>& ended);

//! SIGKILL to every process below this one, again and again until none is
//! left (a process forked since a listing gets its signal in the next round),
//! collecting them as `collect_ended` does; returns then. `last`
//! (0: none), a child of this one, is spared until it has ended by itself,
//! or for kLastOneBoundMs at most: the keeper, which collects the program and
//! tells the shell how it ended, once its share of the family has gone.
//! `signals`: the caller's signalfd, waited on between rounds.
void end_family(int signals, const std::function<void(const siginfo_t&)>& ended, pid_t last = 0);

//! How long `end_family` spares its `last` process.
inline constexpr int kLastOneBoundMs = 2000;

}  // namespace corvane::guard
