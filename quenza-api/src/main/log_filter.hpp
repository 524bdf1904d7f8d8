#pragma once
// Which log events are written: directives of a bare level or of a target
// prefix with a level, as given by QUENZA_LOG and the command line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenza-model/log.hpp"

namespace quenza::api {

struct LogDirective {
    std::string target;  //!< empty for a bare level
    log::Level level = log::Level::Info;
};

class LogFilter {
public:
    //! Adds a directive; one for the same target (or a second bare level) replaces the earlier one.
    void add(LogDirective directive);

    //! The level that decides for a target: that of the longest directive
    //! target that begins the event's target, else the bare level (else Off).
    log::Level threshold(std::string_view target) const;
    bool enabled(log::Level level, std::string_view target) const;
    //! The lowest level any directive lets through.
    log::Level min_level() const;

private:
    std::vector<LogDirective> directives_;
    std::optional<log::Level> bare_;
};

//! The directives of a comma-separated list ("warn", "quenza_engine=debug"),
//! in order; entries that do not parse are skipped with a note saying why.
std::vector<LogDirective> parse_log_directives(std::string_view text, std::vector<std::string>& notes);

//! The server's filter: the variable's directives, then the bare level and the
//! "quenza" level of the command line (DEBUG with --debug, else INFO).
LogFilter build_log_filter(std::optional<std::string_view> variable, bool debug, std::vector<std::string>& notes);

}  // namespace quenza::api
