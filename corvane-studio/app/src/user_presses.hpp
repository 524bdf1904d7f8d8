#pragma once
// The user's presses of a button or key on the window's view, and the press
// a navigation counts for. WebKit tells only whether a navigation comes from
// the user's gesture, not from which press; it counts for the user's last
// press, and only for a while after it. Each is counted once:
// - a button's press, not the double and triple presses that GDK reports
//   after the presses they are made of;
// - a key's first press, not the presses that repeat while it is held, nor
//   the same press again (a key that the page leaves alone comes back from
//   WebKit and passes the view once more, at times after newer presses).
// Plain value; UI thread.

#include <chrono>
#include <cstdint>
#include <map>

namespace corvane::app {

class UserPresses {
public:
    using Clock = std::chrono::steady_clock;
    //! A press's number, from 1 on; 0 for none.
    using Press = std::uint64_t;

    //! How long after a press a navigation may count for it.
    static constexpr std::chrono::milliseconds kGestureTime{1000};

    enum class Button {
        Press,        //!< a press of a button
        RepeatPress,  //!< GDK's double or triple press, after the second or third press
    };

    //! A press of `button` at the X server's `time` (milliseconds), seen at `now`.
    void button_pressed(Button kind, unsigned button, std::uint32_t time, Clock::time_point now);
    //! A press of the key `keycode` at the X server's `time`, seen at `now`:
    //! a new press unless the key is down or this press was seen before.
    void key_pressed(unsigned keycode, std::uint32_t time, Clock::time_point now);
    void key_released(unsigned keycode);
    //! The view lost the keys: no key is down any more.
    void keys_released();

    //! The press that a navigation WebKit reports at `now` counts for: the
    //! last press, when WebKit reports the user's gesture and the press is at
    //! most kGestureTime old; else 0.
    Press press_of(bool user_gesture, Clock::time_point now) const;
    //! Whether an address may be handed over for `press` (not 0): yes for the
    //! first address of a press newer than the last one that had one.
    bool take(Press press);

private:
    struct Key {
        std::uint32_t time;  //!< of its latest press seen, counted or repeated
        bool down;
    };
    struct Counted {
        unsigned button;
        std::uint32_t time;
    };

    void count(Clock::time_point now);

    Press last_ = 0;  //!< presses so far
    Clock::time_point last_at_{};
    Press taken_ = 0;  //!< the last press an address was handed over for
    std::map<unsigned, Key> keys_;
    Counted last_button_{0, 0};
};

}  // namespace corvane::app
