#pragma once
// How often the window may bring the app's start page back on its own. A page
// that leaves the window at every start, or a page process that dies at every
// start, would otherwise be loaded again and again without end: at most
// `limit` returns are allowed within any `period`; clear() forgets them.
// Plain value; any thread, one at a time.

#include <chrono>
#include <cstddef>
#include <deque>

namespace corvane::app {

class ReturnLimit {
public:
    using Clock = std::chrono::steady_clock;

    ReturnLimit(std::size_t limit, Clock::duration period) : limit_(limit), period_(period) {}

    //! Whether a return at `now` stays within the limit; it counts when it does.
    bool take(Clock::time_point now);
    //! Forgets the returns so far: the next `limit` are allowed again.
    void clear() { taken_.clear(); }

private:
    std::size_t limit_;
    Clock::duration period_;
    std::deque<Clock::time_point> taken_;  //!< the returns of the last period, oldest first
};

}  // namespace corvane::app
