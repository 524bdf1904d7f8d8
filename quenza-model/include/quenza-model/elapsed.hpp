#pragma once
// Durations as the logs and the progress events give them.

#include <chrono>
#include <cstdint>

namespace quenza {

//! Whole milliseconds since `start` on the monotonic clock.
inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace quenza
