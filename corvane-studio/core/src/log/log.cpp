/*
 * Holds the process-wide logger and maximum level, and passes records to that logger. enabled()
 * answers whether a level would be logged; write() hands over a record without asking that again,
 * and drops it while no logger is installed.
 */
#include "corvane-core/log/log.hpp"

#include <atomic>
#include <mutex>

namespace corvane::log {
namespace {

// The logger lives until the process ends once installed; it is never
// replaced, so readers need no lock after seeing the pointer.
std::atomic<Logger*> g_logger{nullptr};
std::atomic<Level> g_max_level{Level::Info};
// Makes the check and the store in set_logger one step, so of two threads installing at once one
// gets the error.
std::mutex g_install_mutex;

}  // namespace

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

quenza::Result<void, std::string> set_logger(std::unique_ptr<Logger> logger) {
    std::lock_guard lock(g_install_mutex);
    if (g_logger.load(std::memory_order_acquire) != nullptr) {
        return quenza::make_err(std::string("a logger is already installed for this process"));
    }
    // Release pairs with the acquire loads: a thread that sees the pointer also sees the finished
    // logger.
    g_logger.store(logger.release(), std::memory_order_release);
    return {};
}

void set_max_level(Level level) noexcept { g_max_level.store(level, std::memory_order_relaxed); }
Level max_level() noexcept { return g_max_level.load(std::memory_order_relaxed); }
Logger* logger() noexcept { return g_logger.load(std::memory_order_acquire); }

namespace detail {

bool enabled(Level level) noexcept {
    // The cheap global level goes first; the logger's own filter can only narrow it.
    if (level > g_max_level.load(std::memory_order_relaxed)) return false;
    Logger* l = g_logger.load(std::memory_order_acquire);
    return l != nullptr && l->enabled(level);
}

void write(Level level, std::string_view target, std::string_view message) {
    if (Logger* l = g_logger.load(std::memory_order_acquire)) l->log(Record{level, target, message});
}

}  // namespace detail
}  // namespace corvane::log
