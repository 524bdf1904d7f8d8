#include "return_limit.hpp"

namespace corvane::app {

bool ReturnLimit::take(Clock::time_point now) {
    // A return one whole period ago no longer counts.
    while (!taken_.empty() && now - taken_.front() >= period_) taken_.pop_front();
    if (taken_.size() >= limit_) return false;
    taken_.push_back(now);
    return true;
}

}  // namespace corvane::app
