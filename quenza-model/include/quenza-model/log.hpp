#pragma once
// Leveled log events with a target (the module path, e.g. "quenza_sink::csv").
//
// Libraries log through these functions; the program installs the backend
// that filters and prints them. Until then events at INFO and above go to
// standard error.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quenza::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error, Off };

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void write(const Record& record) = 0;
    //! The lowest level that any target may log at (a fast pre-filter).
    virtual Level min_level() const = 0;
};

//! Installs a backend for the whole process; returns the one it replaces.
std::shared_ptr<Backend> set_backend(std::shared_ptr<Backend> backend);

namespace detail {
extern std::atomic<Level> g_min_level;
bool enabled_slow(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);
}  // namespace detail

inline bool enabled(Level level, std::string_view target) {
    if (level < detail::g_min_level.load(std::memory_order_relaxed)) return false;
    return detail::enabled_slow(level, target);
}

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (!enabled(level, target)) return;
    detail::write(level, target, fmt::format(f, std::forward<Args>(args)...));
}

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    emit(Level::Trace, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    emit(Level::Debug, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    emit(Level::Info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    emit(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    emit(Level::Error, target, f, std::forward<Args>(args)...);
}

//! Records every event while alive (tests); restores the previous backend when destroyed.
class Capture {
public:
    struct Line {
        Level level;
        std::string target;
        std::string message;
    };
    explicit Capture(Level min = Level::Trace);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Line> lines() const;
    //! Messages of the events of one target, in order.
    std::vector<std::string> messages(std::string_view target) const;
    bool contains(Level level, std::string_view target, std::string_view message) const;

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<Backend> previous_;
};

}  // namespace quenza::log
