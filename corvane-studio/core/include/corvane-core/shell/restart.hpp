#pragma once
// The page's restart: the same program starts anew in this process, once the
// shell has stopped everything. Log target corvane_studio_lib. Called on the
// main thread after the event loop has ended.

#include <string>
#include <vector>

namespace corvane::shell {

//! The exit code of a process whose restart could run no program.
inline constexpr int kRestartFailedExitCode = 1;

//! Runs the program file at the path the program was started from (after an
//! upgrade, the new one), with `args` (the program's own, args[0] included)
//! less --reset, so that a restart never wipes the user's data a second
//! time. When the system will not run that file, whatever the reason (it is
//! gone, not executable, not a program, still being written), logs the
//! reason and runs the image that runs now instead. Returns only when neither
//! could be run, having logged that as an error: then with
//! kRestartFailedExitCode, the code the process must end with.
[[nodiscard]] int restart_program(const std::vector<std::string>& args);

}  // namespace corvane::shell
