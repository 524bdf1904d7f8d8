#pragma once
// Awaiting the end of a process from a task: a pause that the process's end
// cuts short, without a thread held while it lasts.
//
// One implementation per platform (process_end_linux.cpp here). Runtime tasks.

#include <chrono>

#include "corvane-core/platform/processes.hpp"
#include "corvane-core/runtime/runtime.hpp"

namespace corvane::platform {

//! Suspends the task until `process` has ended or `limit` has passed,
//! whichever comes first; true when the process has ended (a zombie has).
//! `process` must outlive the wait.
Task<bool> ended_within(const ProcessHandle& process, std::chrono::milliseconds limit);

}  // namespace corvane::platform
