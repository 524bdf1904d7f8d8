#pragma once
// Replacing the program this process runs (a restart in place): the process
// keeps its id, its children and its standard streams, and nothing else of
// the program it ran: every other descriptor closes on the way.
//
// One implementation per platform (exec_program_linux.cpp here). Any thread;
// the other threads end with the old program.

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::platform {

//! Runs the program file `program` in place of the running program, with the
//! argument vector `args` (args[0] included). Returns only when that failed:
//! the system's error text.
std::string exec_program(const std::filesystem::path& program, const std::vector<std::string>& args);

//! As exec_program, with the program this process runs now, even when its
//! file has been deleted since.
std::string exec_running_image(const std::vector<std::string>& args);

}  // namespace corvane::platform
