/*
 * Reports handled errors, uncaught exceptions and fatal signals, with at most one reporter's hooks
 * active in the process, tracked by g_active. Errors and uncaught exceptions are sent at once by
 * the thread they occur on. A fatal signal only leaves a small record on disk, which the next
 * start reads before installing its own hooks and then delivers on a background thread.
 * ReporterState holds everything the hooks and that thread use, so stop() joins the thread and
 * removes the hooks before freeing it.
 */
#include "corvane-reporting/reporter.hpp"

#include <cxxabi.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <thread>
#include <typeinfo>
#include <utility>

#include <fmt/format.h>

#include "corvane-core/log/log.hpp"
#include "corvane-core/platform/home_dir.hpp"
#include "corvane-reporting/crash_record.hpp"
#include "corvane-reporting/event.hpp"
#include "quenza-model/utf8.hpp"

namespace corvane::reporting {
namespace {

constexpr auto kTarget = log::target::kApp;
// previous_actions uses the same order: its entry i belongs to signal i of this list.
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kSignalCount = std::size(kFatalSignals);
// A crash record larger than this was not written by the signal handler.
constexpr std::size_t kMaxCrashRecordSize = 4096;
constexpr std::size_t kAltStackSize = 64 * 1024;

// What the signal handler reads. Filled before the handlers are installed and
// cleared after they are removed, so the handler never sees it change.
char g_crash_path[4096];
// Set once an uncaught exception has been delivered: the abort that follows
// is then no crash of its own.
std::atomic<int> g_crash_already_reported{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

// Runs in signal context, possibly in the middle of an allocation or with a lock held, so it must
// not allocate, lock or log. It records the signal and then lets the default action end the
// process; handlers installed earlier are not called.
extern "C" void on_fatal_signal(int signal) {
    const int saved_errno = errno;
    // An empty path means that recording is off.
    if (g_crash_already_reported.load() == 0 && g_crash_path[0] != '\0') {
        write_crash_record(g_crash_path, signal, static_cast<std::int64_t>(::time(nullptr)));
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    // Delivered once this handler returns (the signal is blocked until then),
    // now with the default action.
    ::raise(signal);
    errno = saved_errno;
}

// __cxa_demangle returns memory from malloc, hence the free deleter. If it fails, the mangled name
// is used as it is.
std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

struct ExceptionDescription {
    std::string type;
    std::string value;
};

// The exception std::terminate was called for.
ExceptionDescription describe_current_exception() {
    // Inside a terminate handler this yields the exception that was not caught, or null when
    // terminate was called directly.
    const std::exception_ptr current = std::current_exception();
    if (!current) return {"std::terminate", "std::terminate was called without an active exception"};
    try {
        // An exception_ptr cannot be inspected, so the exception is thrown again and the catch
        // clauses sort it out. typeid on the reference gives the most derived type.
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return {demangle(typeid(e).name()), e.what()};
    } catch (...) {
        // For something like `throw 42` there is no object to ask, but the C++ runtime still knows
        // the type. It can be null for an exception from another language.
        const std::type_info* type = abi::__cxa_current_exception_type();
        return {type != nullptr ? demangle(type->name()) : std::string("unknown"),
                "an exception not derived from std::exception"};
    }
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

namespace detail {

// Lives on the heap and keeps its address while the owning Reporter is moved: g_active and the
// sender thread hold plain pointers to it.
struct ReporterState {
    Dsn dsn;
    std::string dsn_text;  // as envelopes carry it
    ReporterOptions options;

    std::terminate_handler previous_terminate = nullptr;
    struct sigaction previous_actions[kSignalCount] = {};
    std::unique_ptr<char[]> alt_stack;  // ours, when the thread that started had none

    std::thread pending_sender;
    // Written by the sender thread; read it only after joining that thread.
    PendingCrash pending = PendingCrash::None;

    Event event(Level level, std::string_view type, std::string_view value) const {
        Event e = make_event(level, options.release, type, value);
        e.environment = options.environment;
        return e;
    }

    // Blocks the caller during the transfer. The sending time is taken here, so for a crash of the
    // previous session it is later than the event's own timestamp.
    quenza::Result<void, std::string> send(const Event& e) const {
        return send_envelope(dsn, build_envelope(e, dsn_text, rfc3339_utc(std::chrono::system_clock::now())),
                             options.timeout);
    }

    //! The previous session's record as it is at start: none, unreadable
    //! (present, no text) or its text.
    struct PendingRecord {
        // False means there is no file. True with an empty `text` means that the file exists but
        // could not be opened.
        bool present = false;
        std::optional<std::string> text;
    };
    PendingRecord read_pending_record() const;
    //! Sends the record read at start; removes the file only while it still
    //! holds that record (a crash of this session may have written its own).
    PendingCrash deliver_pending_crash(const PendingRecord& pending) const;
    // Compares contents, since both sessions may use the same path.
    void remove_record_if_unchanged(const std::string& text) const;
    void install_hooks();
    void remove_hooks() noexcept;
};

}  // namespace detail

using detail::ReporterState;

namespace {

// The reporter whose hooks are installed.
std::atomic<ReporterState*> g_active{nullptr};
// Set by the first thread to enter on_terminate and cleared only when hooks are installed again.
std::atomic<bool> g_terminating{false};

// Sends the report while the process is still able to, then passes control to the handler that was
// there before. It never returns.
[[noreturn]] void on_terminate() noexcept {
    ReporterState* state = g_active.load();
    const std::terminate_handler previous = state != nullptr ? state->previous_terminate : nullptr;
    // A second failure while this one is reported goes straight to the end.
    if (state != nullptr && !g_terminating.exchange(true)) {
        // An exception leaving this noexcept function would call std::terminate again, so
        // everything that may throw stays inside the try block.
        try {
            const auto [type, value] = describe_current_exception();
            Event event = state->event(Level::Fatal, type, value);
            event.mechanism = {"std::terminate", false};
            // The flag is set only after a successful delivery. If sending fails, the SIGABRT
            // raised by abort still writes a crash record, and the next start can report that.
            if (auto sent = state->send(event)) {
                g_crash_already_reported.store(1);
                log::error(kTarget, "Uncaught exception reported as event {}", event.event_id);
            } else {
                log::error(kTarget, "Uncaught exception could not be reported: {}", sent.error());
            }
        } catch (...) {
            // Nothing more can be done for this report; the process ends below either way.
        }
    }
    // A terminate handler should not return; the abort covers one that does, and the case of
    // having none.
    if (previous != nullptr) previous();
    std::abort();
}

}  // namespace

namespace {
std::optional<std::string> read_record_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the limit is requested, so that an oversized file can be told from one of
    // exactly 4096 bytes: it yields 4097.
    std::string text(kMaxCrashRecordSize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A shorter file makes read fail at its end, yet gcount still tells how much arrived.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}
}  // namespace

ReporterState::PendingRecord ReporterState::read_pending_record() const {
    const auto& path = options.crash_file;
    std::error_code ec;
    // With an error code, exists returns false instead of throwing, so a path that cannot be
    // examined counts as having no record.
    if (path.empty() || !std::filesystem::exists(path, ec)) return {};
    return {true, read_record_file(path)};
}

void ReporterState::remove_record_if_unchanged(const std::string& text) const {
    const auto& path = options.crash_file;
    // A file that can no longer be read also compares unequal and is left alone.
    if (read_record_file(path) != text) return;
    std::error_code ec;
    // remove returns false without an error when the file is already gone, which needs no warning.
    if (!std::filesystem::remove(path, ec) && ec) {
        log::warn(kTarget, "Cannot remove the crash record {}: {}", path.string(), ec.message());
    }
}

// Runs on the sender thread. The record stays on disk if it cannot be read or sent, so the next
// start tries again; it is removed once delivered or found to be malformed.
PendingCrash ReporterState::deliver_pending_crash(const PendingRecord& pending) const {
    const auto& path = options.crash_file;
    if (!pending.present) return PendingCrash::None;
    if (!pending.text) {
        log::warn(kTarget, "Cannot read the crash record {}; it is kept for the next start", path.string());
        return PendingCrash::Kept;
    }
    const std::string& text = *pending.text;

    const auto record = text.size() <= kMaxCrashRecordSize ? parse_crash_record(text) : std::nullopt;
    if (!record) {
        // A malformed record would fail at every start, so it is not kept.
        remove_record_if_unchanged(text);
        log::warn(kTarget, "Discarded {}: not a crash record", path.string());
        return PendingCrash::Discarded;
    }

    Event event = this->event(Level::Fatal, signal_name(record->signal), signal_description(record->signal));
    // Replaces the time of this start, set by make_event, with the time of the crash.
    event.timestamp = rfc3339_utc(record->unix_seconds);
    event.mechanism = {"signalhandler", false};
    event.message = "The previous session ended on a fatal signal";
    if (auto sent = send(event); !sent) {
        log::warn(kTarget,
                  "The previous session's crash could not be reported ({}); the record is kept for the next start",
                  sent.error());
        return PendingCrash::Kept;
    }
    log::info(kTarget, "The previous session's crash was reported as event {}", event.event_id);
    // Removal comes after delivery: if the process dies during the send, the record is still
    // there.
    remove_record_if_unchanged(text);
    return PendingCrash::Sent;
}

void ReporterState::install_hooks() {
    const std::string path = options.crash_file.string();
    g_crash_path[0] = '\0';
    // The strict comparison leaves room for the terminating zero, so the longest usable path has
    // 4095 bytes. An empty path is copied as an empty string, which turns recording off.
    if (path.size() < sizeof g_crash_path) {
        std::memcpy(g_crash_path, path.c_str(), path.size() + 1);
    } else if (!path.empty()) {
        log::warn(kTarget, "The crash record path is too long; fatal signals will not be recorded");
    }
    // Both flags may still be set from an earlier reporter in this process.
    g_crash_already_reported.store(0);
    g_terminating.store(false);

    // A stack overflow leaves no stack for the handler: give it its own.
    stack_t current{};
    // An alternate stack belongs to a single thread, so this covers only the one calling start().
    // A stack that the thread already has is kept.
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        alt_stack = std::make_unique<char[]>(kAltStackSize);
        stack_t ours{};
        ours.ss_sp = alt_stack.get();
        ours.ss_size = kAltStackSize;
        // If this fails, the handlers are still installed and run on the normal stack.
        if (::sigaltstack(&ours, nullptr) != 0) alt_stack.reset();
    }

    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    // SA_ONSTACK makes the handler use the alternate stack where the thread has one. SA_NODEFER is
    // absent, so the signal stays blocked while its handler runs.
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) ::sigaction(kFatalSignals[i], &action, &previous_actions[i]);

    previous_terminate = std::set_terminate(on_terminate);
}

void ReporterState::remove_hooks() noexcept {
    // A handler that other code has installed since then is left in place.
    if (std::get_terminate() == on_terminate) std::set_terminate(previous_terminate);
    for (std::size_t i = 0; i < kSignalCount; ++i) ::sigaction(kFatalSignals[i], &previous_actions[i], nullptr);
    g_crash_path[0] = '\0';

    if (!alt_stack) return;
    stack_t current{};
    // The memory may be freed only if this thread has it registered and is not running on it now.
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == alt_stack.get() &&
        (current.ss_flags & SS_ONSTACK) == 0) {
        stack_t off{};
        // The kernel must let go of the stack before its memory is freed.
        off.ss_flags = SS_DISABLE;
        if (::sigaltstack(&off, nullptr) == 0) {
            alt_stack.reset();
            return;
        }
    }
    // Stopped on another thread than the one that started: that thread may
    // still run its handlers on this stack, so it stays allocated.
    static_cast<void>(alt_stack.release());
}

Reporter::Reporter(std::unique_ptr<ReporterState> state) noexcept : state_(std::move(state)) {}
Reporter::Reporter(Reporter&& other) noexcept = default;

// The old state has to be stopped first. Replacing it directly would destroy a std::thread that
// may still be joinable, which calls std::terminate, and leave g_active pointing to freed memory.
Reporter& Reporter::operator=(Reporter&& other) noexcept {
    if (this != &other) {
        stop();
        state_ = std::move(other.state_);
    }
    return *this;
}

Reporter::~Reporter() { stop(); }

// The order matters: the sender thread uses the state, so it is joined first; then the hooks go,
// and only then the state. This can wait for a send in progress. A second call, or one on a
// moved-from reporter, does nothing.
void Reporter::stop() noexcept {
    if (!state_) return;
    wait_pending_crash();
    ReporterState* expected = state_.get();
    // Only the state that holds the slot may remove the hooks.
    if (g_active.compare_exchange_strong(expected, nullptr)) state_->remove_hooks();
    state_.reset();
}

Reporter Reporter::without_dsn() { return Reporter(nullptr); }

quenza::Result<Reporter, std::string> Reporter::start(Dsn dsn, ReporterOptions options) {
    init_transport();
    auto state = std::make_unique<ReporterState>();
    // Built before the next line moves `dsn` away.
    state->dsn_text = public_dsn(dsn);
    state->dsn = std::move(dsn);
    state->options = std::move(options);

    ReporterState* expected = nullptr;
    // Claims the slot before any hook is touched. A second start fails here, and its state is
    // dropped without affecting the running reporter.
    if (!g_active.compare_exchange_strong(expected, state.get())) {
        return quenza::make_err(std::string("error reporting is already started"));
    }
    // The previous session's record is read before this session's hooks
    // could write one: a crash right after the start keeps its own record.
    auto pending = state->read_pending_record();
    state->install_hooks();
    log::info(kTarget, "Error reporting to {} enabled", state->dsn.host);

    // Moving the unique_ptr into the Reporter below does not move the state itself, so this
    // pointer stays valid until stop() has joined the thread.
    ReporterState* raw = state.get();
    state->pending_sender =
        std::thread([raw, pending = std::move(pending)] { raw->pending = raw->deliver_pending_crash(pending); });
    return Reporter(std::move(state));
}

bool Reporter::enabled() const noexcept { return state_ != nullptr; }

// Gives the event id once sent, an empty optional when there is no DSN, or the error text when
// sending failed. The calling thread waits for the transfer.
quenza::Result<std::optional<std::string>, std::string> Reporter::report_error(
    std::string_view type, std::string_view value, std::optional<std::string_view> message) {
    if (!state_) return std::optional<std::string>();
    Event event = state_->event(Level::Error, type, value);
    if (message) event.message = std::string(*message);
    if (auto sent = state_->send(event); !sent) {
        log::warn(kTarget, "An error report could not be sent: {}", sent.error());
        return quenza::make_err(std::move(sent).error());
    }
    return std::optional<std::string>(std::move(event.event_id));
}

// The join makes the thread's result visible here. Later calls skip it and return the same stored
// value.
PendingCrash Reporter::wait_pending_crash() {
    if (!state_) return PendingCrash::None;
    if (state_->pending_sender.joinable()) state_->pending_sender.join();
    return state_->pending;
}

std::filesystem::path default_crash_file() { return platform::corvane_dir() / "crash-report.pending"; }

// Unset or not valid UTF-8 gives no reporter; blank text gives one that sends nothing; an invalid
// DSN prints a message to stderr and gives none.
std::optional<Reporter> start_from_environment(std::string_view release) {
    const char* raw = std::getenv(kDsnVariable);
    if (raw == nullptr || !quenza::utf8::is_valid(raw)) return std::nullopt;
    // parse_dsn refuses white space, so a trailing newline in the variable must be cut off first.
    const std::string_view text = trim_ascii(raw);
    if (text.empty()) {
        log::info(kTarget, "Error reporting started without a DSN; nothing will be sent");
        return Reporter::without_dsn();
    }
    auto dsn = parse_dsn(text);
    if (!dsn) {
        std::fprintf(stderr, "corvane-studio: error reporting is off: %s is not a valid DSN (%s)\n", kDsnVariable,
                     dsn.error().c_str());
        return std::nullopt;
    }

    ReporterOptions options;
    options.release = std::string(release);
    options.crash_file = default_crash_file();
    // A failure here is ignored on purpose of the error code: without the directory the signal
    // handler cannot open its file and simply writes no record, while other reports still work.
    std::error_code ec;
    std::filesystem::create_directories(options.crash_file.parent_path(), ec);

    auto reporter = Reporter::start(std::move(dsn).value(), std::move(options));
    if (!reporter) {
        log::warn(kTarget, "Error reporting is off: {}", reporter.error());
        return std::nullopt;
    }
    return std::optional<Reporter>(std::move(reporter).value());
}

}  // namespace corvane::reporting
