#pragma once
// The server's console log: one line per event on standard output,
//   2024-05-01T12:30:45.123456Z  INFO request{method=GET uri=/ready version=HTTP/1.1}: quenza_api: message
// with ANSI colours unless NO_COLOR is set to a non-empty value.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "main/log_filter.hpp"
#include "main/log_span.hpp"
#include "quenza-model/log.hpp"

namespace quenza::api {

//! UTC, RFC 3339, six fractional digits and "Z".
void append_log_time(std::string& out, std::chrono::system_clock::time_point t);

//! One console line, newline included.
void append_log_line(std::string& out, std::chrono::system_clock::time_point t, log::Level level, const LogSpan* span,
                     std::string_view target, std::string_view message, bool ansi);

//! Colours unless NO_COLOR (the value given, nullptr when unset) is non-empty.
bool colours_wanted(const char* no_color) noexcept;

class ConsoleLog final : public log::Backend {
public:
    ConsoleLog(LogFilter filter, bool ansi, int fd);

    bool enabled(log::Level level, std::string_view target) const override;
    log::Level min_level() const override;
    void write(const log::Record& record) override;

private:
    LogFilter filter_;
    bool ansi_;
    int fd_;
    std::mutex write_mutex_;  //!< whole lines, never interleaved
};

}  // namespace quenza::api
