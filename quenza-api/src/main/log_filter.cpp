/*
 * Decides which log events pass, from a bare level and a list of target prefixes with levels.
 * parse_log_directives turns text into directives, build_log_filter adds them in order of
 * increasing priority, and enabled compares an event with the threshold found for its target. The
 * comparisons rely on log::Level rising from Trace to Off.
 */
#include "main/log_filter.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quenza-model/ascii.hpp"

namespace quenza::api {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Names match in any letter case, so "WARN" and "warn" are the same; an unknown name gives
// nothing.
std::optional<log::Level> level_named(std::string_view name) {
    using ascii::iequals;
    if (iequals(name, "trace")) return log::Level::Trace;
    if (iequals(name, "debug")) return log::Level::Debug;
    if (iequals(name, "info")) return log::Level::Info;
    if (iequals(name, "warn")) return log::Level::Warn;
    if (iequals(name, "error")) return log::Level::Error;
    if (iequals(name, "off")) return log::Level::Off;
    return std::nullopt;
}

bool valid_target(std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
               c == '-' || c == '.';
    });
}

}  // namespace

void LogFilter::add(LogDirective directive) {
    if (directive.target.empty()) {
        bare_ = directive.level;
        return;
    }
    // Each target is kept once, so threshold never meets two entries of equal length that both
    // match.
    for (LogDirective& d : directives_) {
        if (d.target == directive.target) {
            d.level = directive.level;
            return;
        }
    }
    directives_.push_back(std::move(directive));
}

log::Level LogFilter::threshold(std::string_view target) const {
    const LogDirective* best = nullptr;
    // The longest matching prefix wins, whatever the order: with quenza=info and
    // quenza_engine=debug, the target "quenza_engine::job" gets Debug. The match is on characters,
    // not on whole name parts.
    for (const LogDirective& d : directives_)
        if (target.starts_with(d.target) && (!best || d.target.size() > best->target.size())) best = &d;
    if (best) return best->level;
    return bare_.value_or(log::Level::Off);
}

bool LogFilter::enabled(log::Level level, std::string_view target) const {
    const log::Level t = threshold(target);
    // Off needs its own test, since an event of level Off would otherwise satisfy level >= t.
    return t != log::Level::Off && level >= t;
}

// A bound over all targets: an event below it is refused by enabled for every target, but one at
// or above it may still be refused. With no directives it is Off.
log::Level LogFilter::min_level() const {
    log::Level lowest = bare_.value_or(log::Level::Off);
    for (const LogDirective& d : directives_) lowest = std::min(lowest, d.level);
    return lowest;
}

std::vector<LogDirective> parse_log_directives(std::string_view text, std::vector<std::string>& notes) {
    std::vector<LogDirective> out;
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a comma, substr takes the whole rest, so the last entry is handled before the
        // loop ends. Empty entries, as in "a=info,,warn", are passed over without a note.
        const std::string_view entry = trim(text.substr(0, comma));
        if (!entry.empty()) {
            // The first '=' splits the entry: "a=b=debug" leaves the level text "b=debug", which
            // is refused.
            const std::size_t eq = entry.find('=');
            if (eq == std::string_view::npos) {
                if (auto level = level_named(entry)) out.push_back(LogDirective{{}, *level});
                else
                    notes.push_back(
                        fmt::format("ignoring `{}`: not a level name (trace, debug, info, warn, error, off)", entry));
            } else {
                const std::string_view target = trim(entry.substr(0, eq));
                const std::string_view level_text = trim(entry.substr(eq + 1));
                auto level = level_named(level_text);
                // An empty target fails here, so "=debug" is reported and not taken as a bare
                // level.
                if (!valid_target(target))
                    notes.push_back(fmt::format("ignoring `{}`: `{}` is not a target", entry, target));
                else if (!level)
                    notes.push_back(fmt::format("ignoring `{}`: `{}` is not a level name", entry, level_text));
                else out.push_back(LogDirective{std::string(target), *level});
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

LogFilter build_log_filter(std::optional<std::string_view> variable, bool debug, std::vector<std::string>& notes) {
    LogFilter filter;
    if (variable)
        for (LogDirective& d : parse_log_directives(*variable, notes)) filter.add(std::move(d));
    const log::Level level = debug ? log::Level::Debug : log::Level::Info;
    // Added last, these two replace the variable's bare level and its "quenza" entry. Longer
    // targets survive: with "warn,quenza_engine=trace" and no --debug, the bare level becomes Info
    // while quenza_engine stays at Trace.
    filter.add(LogDirective{{}, level});
    filter.add(LogDirective{"quenza", level});
    return filter;
}

}  // namespace quenza::api
