/*
 * Formats each log event as one line and writes it to a file descriptor. ConsoleLog::write builds
 * the line in a buffer of its own thread, with the span current on that thread, and takes the
 * mutex only for the output, so threads can format at the same time. The level checks are left to
 * the LogFilter; write itself does not filter.
 */
#include "main/console_log.hpp"

#include <cerrno>

#include <fmt/format.h>
#include <unistd.h>

namespace quenza::api {
namespace {

// This table and the colour table are indexed by the number of log::Level, so both must follow its
// order. Texts are padded to five characters to keep the columns aligned.
constexpr std::string_view kLevelText[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR", "  OFF"};
constexpr std::string_view kLevelColour[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m", ""};
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

void append_log_time(std::string& out, std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(t.time_since_epoch());
    // floor rounds towards the past, so the time of day is not negative even before 1970: -1 us
    // falls on 1969-12-31 at 23:59:59.999999.
    const auto day = floor<days>(us);
    const year_month_day date{sys_days{day}};
    const hh_mm_ss<microseconds> time{us - day};
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(date.year()),
                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                   time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

void append_log_line(std::string& out, std::chrono::system_clock::time_point t, log::Level level, const LogSpan* span,
                     std::string_view target, std::string_view message, bool ansi) {
    const auto lv = static_cast<std::size_t>(level);
    if (ansi) out.append(kDim);
    append_log_time(out, t);
    if (ansi) out.append(kReset);
    out.push_back(' ');
    if (ansi) out.append(kLevelColour[lv]);
    out.append(kLevelText[lv]);
    if (ansi) out.append(kReset);
    out.push_back(' ');
    if (span) {
        if (ansi) out.append(kBold);
        out.append(span->name);
        out.push_back('{');
        out.append(span->fields);
        out.push_back('}');
        if (ansi) out.append(kReset);
        out.append(ansi ? "\x1b[2m:\x1b[0m " : ": ");
    }
    if (ansi) out.append(kDim);
    out.append(target);
    out.push_back(':');
    if (ansi) out.append(kReset);
    out.push_back(' ');
    out.append(message);
    out.push_back('\n');
}

bool colours_wanted(const char* no_color) noexcept { return no_color == nullptr || *no_color == '\0'; }

ConsoleLog::ConsoleLog(LogFilter filter, bool ansi, int fd) : filter_(std::move(filter)), ansi_(ansi), fd_(fd) {}

bool ConsoleLog::enabled(log::Level level, std::string_view target) const { return filter_.enabled(level, target); }

log::Level ConsoleLog::min_level() const { return filter_.min_level(); }

void ConsoleLog::write(const log::Record& record) {
    // One buffer per thread, cleared but not freed, so later lines reuse its memory.
    thread_local std::string line;
    line.clear();
    append_log_line(line, std::chrono::system_clock::now(), record.level, current_log_span(), record.target,
                    record.message, ansi_);
    // Held over the whole loop: a line may need several writes, and another thread's line must not
    // land between them.
    std::lock_guard lock(write_mutex_);
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere to report a failing log output
        }
        // write may take only part of the line: if 60 of 100 bytes went out, the next round sends
        // the other 40.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace quenza::api
