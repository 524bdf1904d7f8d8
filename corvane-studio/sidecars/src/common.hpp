#pragma once
// Small helpers of the sidecar commands.

#include <filesystem>
#include <optional>
#include <string>

#include "corvane-core/platform/processes.hpp"
#include "quenza-model/result.hpp"

namespace corvane::sidecars::detail {

//! `override` when given, else the folder of the running executable: the
//! operating system's error text, or "Cannot find app directory".
quenza::Result<std::filesystem::path, std::string> app_directory(const std::optional<std::filesystem::path>& override);

//! True when the path's metadata can be read (any kind of entry; links followed).
bool exists_entry(const std::filesystem::path& path);

//! A started child with the port it was given.
struct Started {
    platform::Child child;
    std::uint16_t port;
};

}  // namespace corvane::sidecars::detail
