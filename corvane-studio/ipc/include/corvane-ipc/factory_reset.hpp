#pragma once
// `corvane-studio --reset`: back to factory defaults by deleting the product's
// settings and data in `.corvane` (the shell log and the credential files stay).
// Runs before anything else of the shell, on the main thread.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::ipc {

inline constexpr std::string_view kResetSwitch = "--reset";

//! True when one of `args` (the command line without the program) is exactly "--reset".
bool reset_requested(std::span<const std::string> args);

//! Deletes, in `home`/.corvane and in this order, the files database.json,
//! settings.json, analytics_config.json, neo4j.json and sonar.json and the
//! folders agents and uploads with their contents; a symbolic link of one of
//! these names is removed itself, never followed. Progress on `out`, failures
//! on `err`; a failure never stops the others. Without a home folder: nothing.
void factory_reset(const std::optional<std::filesystem::path>& home, std::ostream& out, std::ostream& err);

//! The program entry's step: factory_reset on the user's home folder when
//! reset_requested(args).
void reset_if_requested(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace corvane::ipc
