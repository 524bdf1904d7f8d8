#include "user_presses.hpp"

namespace corvane::app {
namespace {

// Whether the X server's time `a` is not after `b` (the clock wraps after 49 days).
bool not_after(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) <= 0; }

}  // namespace

void UserPresses::count(Clock::time_point now) {
    ++last_;
    last_at_ = now;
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

UserPresses::Press UserPresses::press_of(bool user_gesture, Clock::time_point now) const {
    if (!user_gesture || last_ == 0 || now - last_at_ > kGestureTime) return 0;
    return last_;
}

bool UserPresses::take(Press press) {
    if (press <= taken_) return false;
    taken_ = press;
    return true;
}

}  // namespace corvane::app
