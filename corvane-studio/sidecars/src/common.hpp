#pragma once
// Small helpers of the sidecar commands.

#include <filesystem>
#include <optional>
#include <string>

#include "corvane-core/app/managed_sidecar_state.hpp"
#include "corvane-core/health/health_response.hpp"
#include "corvane-core/platform/processes.hpp"
#include "corvane-sidecars/managed.hpp"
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

//! The status answer of a sidecar that reports a HealthResponse (the data
//! generator, Velmora): `probe` is the answer on the recorded port, or on
//! the default port when none is recorded; `managed` the state's flag.
ManagedSidecarStatus health_response_status(const std::optional<std::uint16_t>& recorded, bool managed,
                                            std::uint16_t port,
                                            quenza::Result<health::HealthResponse, std::string> probe);

}  // namespace corvane::sidecars::detail
