#pragma once
// The shell's logging facade: one process-wide logger, installed once.
//
// Every part of the shell logs through these functions with a target (the
// module path, e.g. "corvane_studio_lib::process"). Until a logger is
// installed, records go nowhere. Any thread may log.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "quenza-model/result.hpp"

namespace corvane::log {

enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

//! "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level) noexcept;

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

class Logger {
public:
    virtual ~Logger() = default;
    virtual bool enabled(Level level) const = 0;
    virtual void log(const Record& record) = 0;
    virtual void flush() = 0;
};

//! Installs the process-wide logger. Fails, handing the logger back untouched
//! through its destruction, when one is already installed.
quenza::Result<void, std::string> set_logger(std::unique_ptr<Logger> logger);
//! Records less severe than this are not formatted at all.
void set_max_level(Level level) noexcept;
Level max_level() noexcept;

//! The installed logger, or null.
Logger* logger() noexcept;

namespace detail {
bool enabled(Level level) noexcept;
void write(Level level, std::string_view target, std::string_view message);
}  // namespace detail

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (!detail::enabled(level)) return;
    detail::write(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    emit(Level::Error, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    emit(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    emit(Level::Info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    emit(Level::Debug, target, f, std::forward<Args>(args)...);
}

//! Log targets of the shell's modules.
namespace target {
inline constexpr std::string_view kApp = "corvane_studio_lib";
inline constexpr std::string_view kLogging = "corvane_studio_lib::logging";
inline constexpr std::string_view kTray = "corvane_studio_lib::tray";
inline constexpr std::string_view kKeychain = "corvane_studio_lib::keychain";
inline constexpr std::string_view kSidecar = "corvane_studio_lib::sidecar";
inline constexpr std::string_view kSidecarManager = "corvane_studio_lib::sidecar_manager";
inline constexpr std::string_view kProcess = "corvane_studio_lib::process";
inline constexpr std::string_view kQuenza = "corvane_studio_lib::quenza";
inline constexpr std::string_view kOpenCode = "corvane_studio_lib::opencode";
}  // namespace target

}  // namespace corvane::log
