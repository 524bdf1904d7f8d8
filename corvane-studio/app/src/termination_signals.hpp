#pragma once
// SIGTERM, SIGINT and SIGHUP, answered by a thread of their own rather than
// by the event loop, so that they are answered whatever the UI thread is
// doing and after the event loop has ended. The first one asks for the
// orderly stop; one that arrives while a stop is under way ends the process
// at once. No signal is blocked: programs the shell starts get the default
// handling (a handler does not survive exec).

#include <functional>

namespace corvane::app {

//! Installs the handlers and starts the watcher; call it first thing. Until
//! `on_termination_signal` is set, and once it is cleared again, a signal
//! ends the process at once.
void watch_termination_signals();

//! What the watcher calls for a signal: true when it started the orderly
//! stop; false (a stop already runs) ends the process at once.
void on_termination_signal(std::function<bool()> request_quit);

}  // namespace corvane::app
