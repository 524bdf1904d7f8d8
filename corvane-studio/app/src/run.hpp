#pragma once
// The shell's library entry: starts error reporting and the shell log,
// assembles the application, and runs the UI event loop until the end.
// Main thread, which becomes the UI thread.

namespace corvane::app {

//! Runs the shell; returns the process's exit code.
int run(int argc, char** argv);

}  // namespace corvane::app
