#pragma once
// The state of a run, or of one entity of a run.

#include <array>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace quenza::engine {

enum class RunStatus : std::uint8_t { Pending, Queued, Running, Completed, Failed, Paused, Cancelled };

inline constexpr std::array<std::string_view, 7> kRunStatusWords = {"pending", "queued", "running",  "completed",
                                                                    "failed",  "paused", "cancelled"};
inline constexpr std::array<std::string_view, 7> kRunStatusNames = {"Pending", "Queued", "Running",  "Completed",
                                                                    "Failed",  "Paused", "Cancelled"};

//! The JSON word ("completed").
inline std::string_view run_status_word(RunStatus s) { return kRunStatusWords[static_cast<std::size_t>(s)]; }
//! The log form ("Completed").
inline std::string_view run_status_name(RunStatus s) { return kRunStatusNames[static_cast<std::size_t>(s)]; }

}  // namespace quenza::engine

//! Log lines print a status by its log form.
template <>
struct fmt::formatter<quenza::engine::RunStatus> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(quenza::engine::RunStatus s, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(quenza::engine::run_status_name(s), ctx);
    }
};
