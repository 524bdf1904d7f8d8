#include "user_presses.hpp"

#include <algorithm>

namespace corvane::app {
namespace {

// Whether the X server's time `a` is not after `b` (the clock wraps after 49 days).
bool not_after(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) <= 0; }

}  // namespace

void UserPresses::count(Clock::time_point now) {
    ++last_;
    last_at_ = now;
    recent_.push_back({now, std::nullopt});
    forget(now);
}

void UserPresses::forget(Clock::time_point now) {
    const auto old = [&](Clock::time_point at) { return now - at > kActivityTime; };
    while (recent_.size() > 1 && old(recent_.front().at)) recent_.pop_front();
    while (!elsewhere_.empty() && old(elsewhere_.front().first)) elsewhere_.pop_front();
}

void UserPresses::button_pressed(Button kind, unsigned button, std::uint32_t time, Clock::time_point now) {
    if (kind != Button::Press) return;
    if (last_ != 0 && last_button_.button == button && last_button_.time == time) return;
    last_button_ = {button, time};
    count(now);
}

void UserPresses::key_pressed(unsigned keycode, std::uint32_t time, Clock::time_point now) {
    const auto [key, first] = keys_.try_emplace(keycode, Key{time, true});
    if (!first) {
        Key& seen = key->second;
        // A repeat while the key is down, or a press seen before (WebKit hands
        // back what the page leaves alone, at times after the key was let go):
        // no new press, but the latest time seen, so that none of them counts
        // once it comes back.
        if (seen.down || not_after(time, seen.time)) {
            if (!not_after(time, seen.time)) seen.time = time;
            return;
        }
        seen = {time, true};
    }
    count(now);
}

void UserPresses::key_released(unsigned keycode) {
    if (const auto key = keys_.find(keycode); key != keys_.end()) key->second.down = false;
}

void UserPresses::keys_released() {
    for (auto& [code, key] : keys_) key.down = false;
}

void UserPresses::reported(bool press, const Origin& origin, Clock::time_point now) {
    if (press) {
        // A page reports each press after the view saw it, and in order; one
        // it never reports (made outside any page) keeps no place.
        const auto unplaced =
            std::find_if(recent_.rbegin(), recent_.rend(), [](const Recent& r) { return !r.place.has_value(); });
        if (unplaced != recent_.rend()) unplaced->place = origin;
    }
    if (!origin.empty()) elsewhere_.emplace_back(now, origin);
    forget(now);
}

UserPresses::Counted UserPresses::press_of(bool user_gesture, bool clicked, Clock::time_point now) const {
    if (!user_gesture || last_ == 0 || now - last_at_ > kGestureTime) return {0, Refusal::NoPress};
    if (clicked) return {last_, Refusal::None};
    // Started by a script: only the pages where the press was made may hold it.
    const std::optional<Origin>& place = recent_.back().place;
    const auto recent = [&](Clock::time_point at) { return now - at <= kActivityTime; };
    const bool alone = place.has_value() &&
                       std::all_of(recent_.begin(), recent_.end(),
                                   [&](const Recent& r) { return !recent(r.at) || r.place == place; }) &&
                       std::all_of(elsewhere_.begin(), elsewhere_.end(),
                                   [&](const auto& event) { return !recent(event.first) || event.second == *place; });
    return alone ? Counted{last_, Refusal::None} : Counted{0, Refusal::Elsewhere};
}

bool UserPresses::take(Press press) {
    if (press <= taken_) return false;
    taken_ = press;
    return true;
}

}  // namespace corvane::app
