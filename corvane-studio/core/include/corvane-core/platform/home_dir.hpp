#pragma once
// The user's home folder and the shell's data folder inside it.
// Any thread.

#include <filesystem>
#include <optional>

namespace corvane::platform {

//! The user's home folder: $HOME when set and not empty, else the password
//! database's entry of the current user; none when neither names one.
std::optional<std::filesystem::path> home_dir();

//! `.corvane` in the home folder, or `./.corvane` when there is no home folder.
std::filesystem::path corvane_dir();

//! Creates `.corvane` and its `logs` folder when missing and sets both to
//! 0700, whoever created them and whatever the umask: the stored secrets and
//! their key live there. Trouble is left to the first write inside to report.
void prepare_corvane_dir();

}  // namespace corvane::platform
