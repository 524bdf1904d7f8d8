/*
 * Drives a Reporter end to end: errors and crash records go over HTTP to a FakeCollector, then the
 * tests read back what arrived, the outcome the reporter gave and the crash file left on disk. A
 * record written before the start plays the crash of an earlier session. The crash hooks and the
 * environment belong to the whole process, so a started reporter must be gone before another one
 * starts. The death tests let a forked child crash and examine the collector and the crash file
 * from the parent.
 */
#include "corvane-reporting/reporter.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "corvane-reporting/crash_record.hpp"
#include "fake_collector.hpp"
#include "test_support.hpp"

namespace corvane::reporting {
namespace {

using testing::FakeCollector;
using testing::read_envelope;
using testing::read_file;
using testing::Request;
using testing::ScopedEnv;
using testing::TempDir;
using testing::text_at;

// Checked in two forms: unchanged as the event's release, and with "/" for "@" in the
// sentry_client part of the auth header.
constexpr const char* kRelease = "corvane-studio@0.70.0-alpha.2";

ReporterOptions options_with(const std::filesystem::path& crash_file) {
    ReporterOptions options;
    options.release = kRelease;
    options.crash_file = crash_file;
    return options;
}

// Failures are thrown because ASSERT_ macros work only in functions returning void. The reporter
// is moved out of its result, so the hooks have to survive a move.
Reporter start_reporter(const FakeCollector& collector, const std::filesystem::path& crash_file) {
    auto dsn = parse_dsn(collector.dsn());
    if (!dsn) throw std::runtime_error(dsn.error());
    auto reporter = Reporter::start(std::move(dsn).value(), options_with(crash_file));
    if (!reporter) throw std::runtime_error(reporter.error());
    return std::move(reporter).value();
}

// Walks exception.values[0] and falls back to a null value when a step is missing or the list is
// empty, so a malformed event fails the caller's comparison instead of crashing the test. The
// result points into `event`, which must outlive it.
const quenza::json::Value& first_exception(const quenza::json::Value& event) {
    // Static because the fallback is returned by reference.
    static const quenza::json::Value none;
    const auto* exception = event.find("exception");
    const auto* values = exception != nullptr ? exception->find("values") : nullptr;
    if (values == nullptr || !values->is_array() || values->as_array().empty()) return none;
    return values->as_array()[0];
}

TEST(ReporterTest, ReportedErrorReachesTheCollectorAsAnEnvelope) {
    FakeCollector collector;
    TempDir dir;
    Reporter reporter = start_reporter(collector, dir.path() / "crash-report.pending");
    ASSERT_TRUE(reporter.enabled());

    auto id = reporter.report_error("corvane::SidecarError", "the backend did not start", "port 8765 was taken");
    ASSERT_TRUE(id.ok()) << id.error();
    // Two layers: the result says whether reporting worked, the optional inside whether anything
    // was sent. Hence the double dereference of the id below.
    ASSERT_TRUE(id->has_value());

    const auto requests = collector.wait_for(1);
    ASSERT_EQ(requests.size(), 1u);
    const Request& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/42/envelope/");
    EXPECT_EQ(request.headers.at("content-type"), "application/x-sentry-envelope");
    EXPECT_EQ(request.headers.at("x-sentry-auth"),
              "Sentry sentry_version=7, sentry_client=corvane-studio/0.70.0-alpha.2, sentry_key=abc123");

    const auto envelope = read_envelope(request.body);
    // The same id has to appear in the envelope header, in the event and in the value given to the
    // caller.
    EXPECT_EQ(text_at(envelope.header, {"event_id"}), **id);
    EXPECT_EQ(text_at(envelope.header, {"dsn"}), collector.dsn());
    EXPECT_FALSE(text_at(envelope.header, {"sent_at"}).empty());
    EXPECT_EQ(text_at(envelope.item_header, {"type"}), "event");
    EXPECT_EQ(text_at(envelope.event, {"event_id"}), **id);
    EXPECT_EQ(text_at(envelope.event, {"level"}), "error");
    EXPECT_EQ(text_at(envelope.event, {"platform"}), "native");
    EXPECT_EQ(text_at(envelope.event, {"release"}), kRelease);
    // Nothing in this test sets an environment, so this is the value the reporter uses by itself.
    EXPECT_EQ(text_at(envelope.event, {"environment"}), "production");
    EXPECT_EQ(text_at(envelope.event, {"message", "formatted"}), "port 8765 was taken");
    const auto& exception = first_exception(envelope.event);
    EXPECT_EQ(text_at(exception, {"type"}), "corvane::SidecarError");
    EXPECT_EQ(text_at(exception, {"value"}), "the backend did not start");
    EXPECT_EQ(text_at(exception, {"mechanism", "type"}), "generic");
}

// report_error waits for the answer, so a refusal comes back to the caller as an error naming the
// status.
TEST(ReporterTest, ReportFailsWhenTheCollectorRefuses) {
    FakeCollector collector(503);
    TempDir dir;
    Reporter reporter = start_reporter(collector, dir.path() / "crash-report.pending");
    auto id = reporter.report_error("E", "v");
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error(), "the collector answered HTTP 503");
}

// A disabled reporter counts as success without an id, so callers need no special case for it.
TEST(ReporterTest, ReporterWithoutDsnSendsNothing) {
    Reporter reporter = Reporter::without_dsn();
    EXPECT_FALSE(reporter.enabled());
    auto id = reporter.report_error("E", "v");
    ASSERT_TRUE(id.ok());
    EXPECT_FALSE(id->has_value());
    EXPECT_EQ(reporter.wait_pending_crash(), PendingCrash::None);
}

TEST(ReporterTest, OnlyOneReporterHoldsTheHooksAtATime) {
    FakeCollector collector;
    TempDir dir;
    const auto dsn = parse_dsn(collector.dsn());
    ASSERT_TRUE(dsn.ok());
    {
        // The two starts use different crash files, so the refusal comes from the hooks already
        // being held and not from a clash over one file.
        auto first = Reporter::start(*dsn, options_with(dir.path() / "a"));
        ASSERT_TRUE(first.ok());
        auto second = Reporter::start(*dsn, options_with(dir.path() / "b"));
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error(), "error reporting is already started");
        // A moved reporter still holds them.
        Reporter moved = std::move(first).value();
        EXPECT_FALSE(Reporter::start(*dsn, options_with(dir.path() / "b")).ok());
    }
    // The block above has destroyed the moved reporter, which frees the hooks for a new start.
    EXPECT_TRUE(Reporter::start(*dsn, options_with(dir.path() / "c")).ok());
}

// Only a 200 answer gives Sent and removes the file. A 500 still costs one request but keeps the
// record for a later start, while an unreadable file is removed without a request, since it could
// never be sent.
TEST(ReporterTest, PendingCrashIsSentThenRemovedOnlyOnceDelivered) {
    const struct {
        const char* name;
        std::optional<std::string> file;  // none: no record written; "" : one written by the signal handler's writer
        int status;
        PendingCrash outcome;
        bool file_remains;
        std::size_t requests;
    } cases[] = {
        {"none", std::nullopt, 200, PendingCrash::None, false, 0},
        {"sent", "", 200, PendingCrash::Sent, false, 1},
        {"refused", "", 500, PendingCrash::Kept, true, 1},
        {"unreadable", "not a crash record\n", 200, PendingCrash::Discarded, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCollector collector(c.status);
        TempDir dir;
        const auto crash_file = dir.path() / "crash-report.pending";
        if (c.file && c.file->empty()) {
            ASSERT_TRUE(write_crash_record(crash_file.c_str(), SIGSEGV, 1'714'566'896));
        } else if (c.file) {
            // The temporary stream closes at the end of this statement, so the text is on disk
            // before the reporter starts.
            std::ofstream(crash_file) << *c.file;
        }

        Reporter reporter = start_reporter(collector, crash_file);
        // Has to come before the checks below: the delivery is settled once this returns. The
        // collector stores a request before it answers, so requests() needs no further wait.
        EXPECT_EQ(reporter.wait_pending_crash(), c.outcome);
        EXPECT_EQ(std::filesystem::exists(crash_file), c.file_remains);
        const auto requests = collector.requests();
        ASSERT_EQ(requests.size(), c.requests);
        if (c.requests == 0) continue;

        const auto envelope = read_envelope(requests[0].body);
        EXPECT_EQ(text_at(envelope.event, {"level"}), "fatal");
        // 1714566896 is 45296 s after midnight UTC on 2024-05-01: 12 h (43200) + 34 min (2040) +
        // 56 s. The time is that of the crash, not of the sending.
        EXPECT_EQ(text_at(envelope.event, {"timestamp"}), "2024-05-01T12:34:56.000Z");
        const auto& exception = first_exception(envelope.event);
        EXPECT_EQ(text_at(exception, {"type"}), "SIGSEGV");
        EXPECT_EQ(text_at(exception, {"value"}), "Segmentation fault");
        EXPECT_EQ(text_at(exception, {"mechanism", "type"}), "signalhandler");
    }
}

// The previous session's record is taken as it is at the start: a record this
// session writes afterwards (a crash right after the start) is neither sent in
// its place nor removed with it.
TEST(ReporterTest, ARecordWrittenAfterTheStartStays) {
    FakeCollector collector;
    TempDir dir;
    const auto crash_file = dir.path() / "crash-report.pending";
    ASSERT_TRUE(write_crash_record(crash_file.c_str(), SIGSEGV, 1'714'566'896));

    Reporter reporter = start_reporter(collector, crash_file);
    // Written before the wait, so delivery of the first record may still be under way. The
    // different signal tells the two records apart afterwards.
    ASSERT_TRUE(write_crash_record(crash_file.c_str(), SIGBUS, 1'714'566'999));
    EXPECT_EQ(reporter.wait_pending_crash(), PendingCrash::Sent);

    const auto requests = collector.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(text_at(first_exception(read_envelope(requests[0].body).event), {"type"}), "SIGSEGV");
    const auto text = read_file(crash_file);
    ASSERT_TRUE(text.has_value());
    const auto record = parse_crash_record(*text);
    ASSERT_TRUE(record.has_value()) << *text;
    EXPECT_EQ(record->signal, SIGBUS);
}

TEST(ReporterTest, StartFromEnvironment) {
    FakeCollector collector;
    TempDir home;
    // Points the default crash file into the temporary folder, so a record in the user's real home
    // is neither sent nor removed.
    ScopedEnv home_env("HOME", home.path().string());
    // `started` and `enabled` differ: white space alone gives a reporter that is disabled, whereas
    // a bad scheme gives no reporter at all. The valid case ends in a newline, which must be
    // tolerated.
    const struct {
        const char* name;
        std::optional<std::string> value;
        bool started;
        bool enabled;
        std::string stderr_text;
    } cases[] = {
        {"unset", std::nullopt, false, false, ""},
        {"not UTF-8", std::string("https://k\xff@host/1"), false, false, ""},
        {"empty", std::string(""), true, false, ""},
        {"white space", std::string(" \n"), true, false, ""},
        {"invalid", std::string("ftp://k@host/1"), false, false,
         "corvane-studio: error reporting is off: CORVANE_SENTRY_DSN is not a valid DSN (the scheme must be http or "
         "https)\n"},
        {"valid", collector.dsn() + "\n", true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv dsn_env(kDsnVariable, c.value);
        ::testing::internal::CaptureStderr();
        auto reporter = start_from_environment(kRelease);
        // Ends the capture as well, so it stands before the ASSERT that could leave the test
        // early.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
        ASSERT_EQ(reporter.has_value(), c.started);
        if (reporter) {
            EXPECT_EQ(reporter->enabled(), c.enabled);
        }
    }
}

TEST(ReporterTest, StartFromEnvironmentSendsTheCrashRecordOfTheDataFolder) {
    FakeCollector collector;
    TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv dsn_env(kDsnVariable, collector.dsn());
    const auto crash_file = home.path() / ".corvane" / "crash-report.pending";
    EXPECT_EQ(default_crash_file(), crash_file);
    // The temporary home starts without this folder, and opening a file does not create its
    // parents.
    std::filesystem::create_directories(crash_file.parent_path());
    // Time 0, the epoch itself, must still count as a valid record.
    ASSERT_TRUE(write_crash_record(crash_file.c_str(), SIGBUS, 0));

    auto reporter = start_from_environment(kRelease);
    ASSERT_TRUE(reporter.has_value());
    EXPECT_EQ(reporter->wait_pending_crash(), PendingCrash::Sent);
    EXPECT_FALSE(std::filesystem::exists(crash_file));
    const auto requests = collector.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(text_at(first_exception(read_envelope(requests[0].body).event), {"type"}), "SIGBUS");
}

// Death tests: the child is forked from this process, so it reaches the
// collector whose thread runs here.

[[noreturn]] void die_of_uncaught_exception(const FakeCollector& collector, const std::filesystem::path& crash_file) {
    Reporter reporter = start_reporter(collector, crash_file);
    // Thrown on a thread of its own because GoogleTest catches exceptions that leave a death
    // test's statement. One that leaves a thread's function calls std::terminate, which is where
    // the reporter's hook sits.
    std::thread([] { throw std::runtime_error("boom"); }).join();
    std::abort();  // not reached
}

TEST(ReporterDeathTest, UncaughtExceptionIsReportedBeforeTheProcessEnds) {
    // The fast style forks and runs the statement straight away, so the child uses this
    // collector's port and this folder. The threadsafe style would run the test again from its
    // start in a new process, with a collector of its own.
    GTEST_FLAG_SET(death_test_style, "fast");
    FakeCollector collector;
    TempDir dir;
    const auto crash_file = dir.path() / "crash-report.pending";

    // "boom" is looked for in the child's standard error, so the hook must not swallow the
    // exception's text.
    EXPECT_DEATH(die_of_uncaught_exception(collector, crash_file), "boom");

    const auto requests = collector.wait_for(1);
    ASSERT_EQ(requests.size(), 1u);
    const auto envelope = read_envelope(requests[0].body);
    EXPECT_EQ(text_at(envelope.event, {"level"}), "fatal");
    const auto& exception = first_exception(envelope.event);
    EXPECT_EQ(text_at(exception, {"type"}), "std::runtime_error");
    EXPECT_EQ(text_at(exception, {"value"}), "boom");
    EXPECT_EQ(text_at(exception, {"mechanism", "type"}), "std::terminate");
    // Delivered, so the abort that follows leaves no crash record behind.
    EXPECT_FALSE(std::filesystem::exists(crash_file));
}

TEST(ReporterDeathTest, UndeliveredUncaughtExceptionLeavesACrashRecord) {
    GTEST_FLAG_SET(death_test_style, "fast");
    FakeCollector collector(500);
    TempDir dir;
    const auto crash_file = dir.path() / "crash-report.pending";

    // EXPECT_EXIT pins the way of dying: a failed delivery must still end in SIGABRT, whose
    // handler then writes the record checked below.
    EXPECT_EXIT(die_of_uncaught_exception(collector, crash_file), ::testing::KilledBySignal(SIGABRT), "boom");

    EXPECT_EQ(collector.wait_for(1).size(), 1u);
    const auto text = read_file(crash_file);
    ASSERT_TRUE(text.has_value());
    const auto record = parse_crash_record(*text);
    ASSERT_TRUE(record.has_value()) << *text;
    EXPECT_EQ(record->signal, SIGABRT);
}

TEST(ReporterDeathTest, FatalSignalWritesACrashRecordAndStillKills) {
    GTEST_FLAG_SET(death_test_style, "fast");
    FakeCollector collector;
    for (int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
        SCOPED_TRACE(signal_name(signal));
        // A fresh folder for each signal: with a shared one, the next child would find the
        // previous record at its start and send it, and the final check for no requests would
        // fail.
        TempDir dir;
        const auto crash_file = dir.path() / "crash-report.pending";
        const auto before = std::time(nullptr);

        // The signal strikes while the reporter is alive. Its destructor never runs in the child,
        // so the hooks are still in place.
        EXPECT_EXIT(
            {
                Reporter reporter = start_reporter(collector, crash_file);
                std::raise(signal);
            },
            ::testing::KilledBySignal(signal), "");

        const auto text = read_file(crash_file);
        ASSERT_TRUE(text.has_value());
        const auto record = parse_crash_record(*text);
        ASSERT_TRUE(record.has_value()) << *text;
        EXPECT_EQ(record->signal, signal);
        // Both bounds are inclusive because the times are whole seconds: a crash within the second
        // of `before` is valid.
        EXPECT_GE(record->unix_seconds, before);
        EXPECT_LE(record->unix_seconds, std::time(nullptr));
    }
    // A fatal signal only leaves a file; sending is left to the next start.
    EXPECT_TRUE(collector.requests().empty());
}

TEST(ReporterTest, StoppedReporterPutsBackThePreviousHandlers) {
    FakeCollector collector;
    TempDir dir;
    const auto previous_terminate = std::get_terminate();
    // The `struct` keyword is needed because a function of the same name hides the type. A null
    // new action makes the call below a pure query.
    struct sigaction before {};
    ::sigaction(SIGSEGV, nullptr, &before);
    {
        Reporter reporter = start_reporter(collector, dir.path() / "crash-report.pending");
        // Proves that the start did replace the handler; otherwise the comparison after the block
        // would hold even if nothing had been installed.
        EXPECT_NE(std::get_terminate(), previous_terminate);
    }
    EXPECT_EQ(std::get_terminate(), previous_terminate);
    struct sigaction after {};
    ::sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace corvane::reporting
