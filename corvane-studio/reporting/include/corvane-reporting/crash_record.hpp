#pragma once
// The record a fatal signal leaves behind for the next start.
//
// The signal handler can neither allocate nor use stdio, so it writes a few
// lines of text with open/write/close to a path computed in advance:
//
//   signal=11
//   time=1714566896
//
// The next start with reporting enabled reads it, sends it as a fatal event
// and removes it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::reporting {

struct CrashRecord {
    int signal = 0;
    std::int64_t unix_seconds = 0;
    friend bool operator==(const CrashRecord&, const CrashRecord&) = default;
};

//! Writes (replaces) the record at `path`. Async-signal-safe: only open,
//! write and close, no allocation. False when the file cannot be written.
bool write_crash_record(const char* path, int signal, std::int64_t unix_seconds) noexcept;

//! Reads a record's text; none when it is not one (both lines are required,
//! the signal must be a real signal number, the time a non-negative count).
std::optional<CrashRecord> parse_crash_record(std::string_view text);

//! "SIGSEGV", "SIGABRT", ...: the name of the signals the shell records,
//! "signal {n}" for any other.
std::string signal_name(int signal);
//! "Segmentation fault", "Aborted", ...; "Fatal signal" for any other.
std::string_view signal_description(int signal) noexcept;

}  // namespace corvane::reporting
