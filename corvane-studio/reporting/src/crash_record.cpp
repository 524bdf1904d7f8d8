/*
 * Stores a fatal signal and its time as two "key=value" lines and turns them back into a checked
 * record in a later session. The writing half is called from a signal handler, so it fills a fixed
 * stack buffer and goes straight to open, write and close, without allocating. The reading half
 * accepts nothing but that format, and the two lookup functions supply the wording for the event
 * built from the record.
 */
#include "corvane-reporting/crash_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <limits>

#include <fmt/format.h>

namespace corvane::reporting {
namespace {

// Appends the decimal digits of `value`; no allocation.
void put_digits(char* buf, std::size_t& n, std::uint64_t value) noexcept {
    // Twenty digits hold the largest 64-bit value. They are produced lowest first, 120 as 0, 2, 1,
    // and copied out in reverse; the do loop makes zero print one digit.
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) buf[n++] = digits[--count];
}

void put_text(char* buf, std::size_t& n, const char* text) noexcept {
    while (*text != '\0') buf[n++] = *text++;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    // from_chars stops at the first non-digit, so "12x" leaves `end` short of the text and is
    // refused, as are a sign, a leading space and a value over 64 bits.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

bool write_crash_record(const char* path, int signal, std::int64_t unix_seconds) noexcept {
    // "signal=" + 10 digits + "\ntime=" + 19 digits + "\n" fits with room to spare.
    char buf[64];
    std::size_t n = 0;
    put_text(buf, n, "signal=");
    // A negative number becomes 0 instead of a huge unsigned one. parse_crash_record refuses
    // signal 0 but accepts time 0.
    put_digits(buf, n, signal > 0 ? static_cast<std::uint64_t>(signal) : 0);
    put_text(buf, n, "\ntime=");
    put_digits(buf, n, unix_seconds > 0 ? static_cast<std::uint64_t>(unix_seconds) : 0);
    put_text(buf, n, "\n");

    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < n) {
        const ssize_t written = ::write(fd, buf + done, n - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        // write may take fewer bytes than asked for, so the loop continues from where it stopped.
        done += static_cast<std::size_t>(written);
    }
    return ::close(fd) == 0;
}

std::optional<CrashRecord> parse_crash_record(std::string_view text) {
    std::optional<std::uint64_t> signal;
    std::optional<std::uint64_t> time;
    while (!text.empty()) {
        const auto eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (line.empty()) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, eq);
        auto value = parse_count(line.substr(eq + 1));
        if (!value) return std::nullopt;
        // A key counts once: a second "signal" line ends in the refusal below, just like an
        // unknown key.
        if (key == "signal" && !signal) {
            signal = value;
        } else if (key == "time" && !time) {
            time = value;
        } else {
            return std::nullopt;
        }
    }
    if (!signal || !time) return std::nullopt;
    // The bounds also make the narrowing casts below lossless.
    if (*signal == 0 || *signal >= static_cast<std::uint64_t>(NSIG)) return std::nullopt;
    if (*time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return CrashRecord{static_cast<int>(*signal), static_cast<std::int64_t>(*time)};
}

std::string signal_name(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGABRT: return "SIGABRT";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        default: return fmt::format("signal {}", signal);
    }
}

std::string_view signal_description(int signal) noexcept {
    switch (signal) {
        case SIGSEGV: return "Segmentation fault";
        case SIGABRT: return "Aborted";
        case SIGBUS: return "Bus error";
        case SIGFPE: return "Floating point exception";
        case SIGILL: return "Illegal instruction";
        default: return "Fatal signal";
    }
}

}  // namespace corvane::reporting
