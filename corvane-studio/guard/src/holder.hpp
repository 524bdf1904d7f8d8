#pragma once
// What the guard and its keeper, the two holders of a family, do alike: they
// take SIGCHLD and the stop signals (SIGTERM, SIGINT, SIGHUP) through a
// signalfd, judge who sent a stop signal, and leave the standard streams to
// the program. The guard's and the keeper's only thread runs these.

namespace corvane::guard {

//! Blocks SIGCHLD and the stop signals (the keeper, forked after the guard
//! did, has them blocked already) and opens a signalfd that reads them,
//! non-blocking; -1 when it cannot (errno tells why).
int open_signals();

//! Reads every signal waiting on `signals`; true when a stop signal among
//! them came from outside the family. A signal of the kernel's (a terminal's
//! hang-up or interrupt key), of a process outside, of a sender that has
//! ended and been collected since (it cannot be told from an outsider any
//! more), or a queued one (its sender names itself, truly or not) counts as
//! from outside; one that a process below this one sent with kill or tkill
//! does not.
bool stop_asked_from_outside(int signals);

//! Points the standard streams at /dev/null: holding the program's streams
//! would keep a reader of them from ever seeing their end.
void let_go_of_standard_streams();

}  // namespace corvane::guard
