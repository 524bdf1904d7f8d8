/*
 * Formats system clock times as RFC 3339 text in UTC, with a fraction of 3, 6 or 9 digits, the
 * shortest of these that is exact, or none when it is zero.
 */
#include "quenza-engine/timestamp.hpp"

#include <fmt/format.h>

namespace quenza::engine {

std::string format_rfc3339(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ns_since_epoch = duration_cast<nanoseconds>(t.time_since_epoch());
    // floor rounds down even before 1970, so the time of day is never negative: -1 ns falls on
    // 1969-12-31 at 23:59:59.999999999.
    const auto day = floor<days>(ns_since_epoch);
    const year_month_day date{sys_days{day}};
    const hh_mm_ss<nanoseconds> time{ns_since_epoch - day};
    const auto nanos = static_cast<std::uint32_t>(time.subseconds().count());

    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                  time.hours().count(), time.minutes().count(), time.seconds().count());
    if (nanos != 0) {
        // 250,000,000 ns gives ".250" and 1,500,000 ns gives ".001500"; the zero padding keeps the
        // digits in place.
        if (nanos % 1'000'000 == 0) fmt::format_to(std::back_inserter(out), ".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0) fmt::format_to(std::back_inserter(out), ".{:06}", nanos / 1'000);
        else fmt::format_to(std::back_inserter(out), ".{:09}", nanos);
    }
    out.append("+00:00");
    return out;
}

std::string now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

}  // namespace quenza::engine
