/*
 * Routes log records to one process-wide backend, a stderr writer until another is installed. The
 * backend pointer is guarded by a reader-writer lock, and set_backend updates the atomic minimum
 * level together with it. A Capture installs a collecting sink for its own lifetime and then puts
 * back the backend it found, so nested captures must end in reverse order of creation.
 */
#include "quenza-model/log.hpp"

#include <cstdio>
#include <shared_mutex>

namespace quenza::log {
namespace {

// Indexed by the numeric value of Level, so the order must follow the enum.
constexpr std::string_view kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "OFF"};

class StderrBackend final : public Backend {
public:
    bool enabled(Level level, std::string_view) const override { return level >= Level::Info; }
    Level min_level() const override { return Level::Info; }
    void write(const Record& r) override {
        std::string line = fmt::format("{:>5} {}: {}\n", kLevelNames[static_cast<int>(r.level)], r.target, r.message);
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
};

std::shared_mutex g_mutex;
std::shared_ptr<Backend> g_backend = std::make_shared<StderrBackend>();

}  // namespace

namespace detail {
std::atomic<Level> g_min_level{Level::Info};

bool enabled_slow(Level level, std::string_view target) {
    std::shared_lock lock(g_mutex);
    return g_backend && g_backend->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
    std::shared_ptr<Backend> backend;
    {
        std::shared_lock lock(g_mutex);
        backend = g_backend;
    }
    // Called after the lock is released, so a backend may itself call set_backend without
    // deadlocking on g_mutex. The copied pointer keeps the backend alive if it is replaced
    // meanwhile.
    if (backend) backend->write(Record{level, target, message});
}
}  // namespace detail

std::shared_ptr<Backend> set_backend(std::shared_ptr<Backend> backend) {
    std::unique_lock lock(g_mutex);
    // A null backend turns logging off: the threshold becomes Off and write finds nothing to call.
    detail::g_min_level.store(backend ? backend->min_level() : Level::Off, std::memory_order_relaxed);
    std::swap(g_backend, backend);
    return backend;
}

struct Capture::Sink final : Backend {
    explicit Sink(Level m) : min(m) {}
    bool enabled(Level level, std::string_view) const override { return level >= min; }
    Level min_level() const override { return min; }
    void write(const Record& r) override {
        // Records arrive without g_mutex held, so several threads may append at once.
        std::lock_guard lock(mutex);
        lines.push_back(Line{r.level, std::string(r.target), std::string(r.message)});
    }
    Level min;
    mutable std::mutex mutex;
    std::vector<Line> lines;
};

Capture::Capture(Level min) : sink_(std::make_shared<Sink>(min)) { previous_ = set_backend(sink_); }
Capture::~Capture() { set_backend(previous_); }

std::vector<Capture::Line> Capture::lines() const {
    // The copy is made under the sink's lock, so callers can walk it while logging goes on.
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
}

std::vector<std::string> Capture::messages(std::string_view target) const {
    std::vector<std::string> out;
    for (const Line& l : lines())
        if (l.target == target) out.push_back(l.message);
    return out;
}

bool Capture::contains(Level level, std::string_view target, std::string_view message) const {
    for (const Line& l : lines())
        if (l.level == level && l.target == target && l.message == message) return true;
    return false;
}

}  // namespace quenza::log
