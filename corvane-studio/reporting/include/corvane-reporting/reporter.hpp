#pragma once
// The shell's error reporter.
//
// The program's entry starts it once, before anything else can fail, and keeps
// it for the life of the process:
//
//   auto reporter = corvane::reporting::start_from_environment(corvane::release_name());
//
// With a valid CORVANE_SENTRY_DSN the reporter
//  - reports an uncaught exception from a std::terminate handler (sent at
//    once, then the previous handler runs, which aborts);
//  - records SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL in a crash record
//    file, then lets the signal kill the process as it would have;
//  - sends the crash record a previous session left behind, in the background,
//    and removes it once the collector has it;
//  - sends the failures the shell reports with report_error().
// Only one reporter at a time installs the hooks; destroying it puts back the
// handlers that were there before.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane-reporting/dsn.hpp"
#include "corvane-reporting/transport.hpp"
#include "quenza-model/result.hpp"

namespace corvane::reporting {

//! The environment variable that holds the DSN.
inline constexpr const char* kDsnVariable = "CORVANE_SENTRY_DSN";

struct ReporterOptions {
    std::string release;  //!< e.g. corvane::release_name()
    std::string environment = "production";
    std::filesystem::path crash_file;                         //!< where fatal signals are recorded; empty: not recorded
    std::chrono::milliseconds timeout = kDefaultSendTimeout;  //!< per event sent
};

//! What became of the crash record of the previous session.
enum class PendingCrash {
    None,       //!< there was none (or the reporter has no DSN)
    Sent,       //!< the collector took it; the file is removed
    Kept,       //!< it could not be sent (or read); the file stays for the next start
    Discarded,  //!< the file was not a crash record and is removed
};

namespace detail {
struct ReporterState;
}

class Reporter {
public:
    //! A reporter started without a DSN: it sends nothing and installs no hook.
    static Reporter without_dsn();
    //! Installs the hooks and starts sending the pending crash record of
    //! `options.crash_file`. Fails when another reporter has the hooks.
    static quenza::Result<Reporter, std::string> start(Dsn dsn, ReporterOptions options);

    Reporter(Reporter&& other) noexcept;
    Reporter& operator=(Reporter&& other) noexcept;
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;
    //! Waits for the pending crash record's delivery, then removes the hooks.
    ~Reporter();

    //! Whether events go anywhere.
    bool enabled() const noexcept;

    //! Sends a failure at level error, blocking for at most the timeout; call
    //! it off the UI thread. The event id once the collector took it; none
    //! without a DSN; else why it was not delivered.
    quenza::Result<std::optional<std::string>, std::string> report_error(
        std::string_view type, std::string_view value, std::optional<std::string_view> message = std::nullopt);

    //! Waits for the previous session's crash record to be dealt with.
    PendingCrash wait_pending_crash();

private:
    explicit Reporter(std::unique_ptr<detail::ReporterState> state) noexcept;
    void stop() noexcept;

    std::unique_ptr<detail::ReporterState> state_;  // none without a DSN
};

//! `crash-report.pending` in the shell's data folder (~/.corvane).
std::filesystem::path default_crash_file();

//! Reads CORVANE_SENTRY_DSN and starts reporting with the crash record in
//! default_crash_file(). Unset, or not valid UTF-8: none, silently. Empty (or
//! only white space): a reporter without a DSN. Not a valid DSN: none, after
//! one line on standard error saying why.
std::optional<Reporter> start_from_environment(std::string_view release);

}  // namespace corvane::reporting
