#pragma once
// Shared by the sidecar tests: fake programs written as small scripts in a
// temporary folder, a PATH that finds them first, and running a task to its end.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "corvane-core/runtime/runtime.hpp"
#include "corvane-sidecars/managed.hpp"
#include "test_support.hpp"

namespace corvane::testing {

//! Writes an executable `#!/bin/sh` script `dir/name` with this body.
std::filesystem::path write_script(const std::filesystem::path& dir, const std::string& name, const std::string& body);

//! The fake sidecar program, quoted for a script line.
std::string fake_program();

//! A port that was free a moment ago (bound by the system, then released).
std::uint16_t free_port();

//! True when no process listens on the port (a bind test would also fail on
//! connections of the probes still in TIME_WAIT).
bool nothing_listens_on(std::uint16_t port);

//! The command's JSON as compact text, or "error: {text}".
std::string text_of(const sidecars::CommandResult& result);

//! Lines in a file (0 when it is missing).
std::size_t line_count(const std::filesystem::path& file);

namespace detail {
template <class T>
Task<std::optional<T>> as_optional(Task<T> task) {
    co_return co_await std::move(task);
}
}  // namespace detail

//! Runs a task to its end from the test's thread.
template <class T>
T run(Runtime& rt, Task<T> task) {
    return std::move(*rt.block_on(detail::as_optional(std::move(task))));
}
inline void run(Runtime& rt, Task<void> task) { rt.block_on(std::move(task)); }

}  // namespace corvane::testing
