#pragma once
// The user's presses of a button or key on the window's view, and the press
// a navigation counts for. WebKit tells only whether a navigation comes from
// the user's gesture, not from which press nor from which page; it counts
// for the user's last press, and only for a while after it. Each press is
// counted once:
// - a button's press, not the double and triple presses that GDK reports
//   after the presses they are made of;
// - a key's first press, not the presses that repeat while it is held, nor
//   the same press again (a key that the page leaves alone comes back from
//   WebKit and passes the view once more, at times after newer presses).
//
// Where a press was made (the app's page, or a frame of another origin) the
// page itself reports (press_place_script.hpp), and so does a page of
// another origin each time something else happens in it that may hand it a
// user's gesture (its own input, a message, a change of focus, a walk in its
// history or its leaving that the page holding it starts). A navigation
// counts for the last press:
// - when it comes straight from the user's click on its link (WebKit tells
//   the click that made it): that is the page the click was made in;
// - when a script started it: only when every press of the last
//   kActivityTime was made in pages of one origin, the last one's, and no
//   page of another origin had anything happen in it meanwhile. WebKit does
//   not tell which page's script started a navigation, and a page keeps the
//   gesture of a press for a second after it, across its timers and the
//   messages it posts: so a press in the app's page counts for no script of
//   a frame, and a press in a frame for no script of another one.
// Plain value; UI thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace corvane::app {

class UserPresses {
public:
    using Clock = std::chrono::steady_clock;
    //! A press's number, from 1 on; 0 for none.
    using Press = std::uint64_t;
    //! Whose a page is: its origin, or the empty text for the app's own.
    using Origin = std::string;

    //! How long after a press a navigation may count for it.
    static constexpr std::chrono::milliseconds kGestureTime{1000};
    //! How long a press or another event may have left a page the user's
    //! gesture: WebKit's second, and a margin for the messages on their way.
    static constexpr std::chrono::milliseconds kActivityTime{2000};

    enum class Button {
        Press,        //!< a press of a button
        RepeatPress,  //!< GDK's double or triple press, after the second or third press
    };

    //! Why a navigation counts for no press.
    enum class Refusal {
        None,       //!< it counts for one
        NoPress,    //!< no gesture of the user's, or none within kGestureTime
        Elsewhere,  //!< started by a script, and a page of another origin may hold the press
    };
    struct Counted {
        Press press = 0;
        Refusal why = Refusal::NoPress;
    };

    //! A press of `button` at the X server's `time` (milliseconds), seen at `now`.
    void button_pressed(Button kind, unsigned button, std::uint32_t time, Clock::time_point now);
    //! A press of the key `keycode` at the X server's `time`, seen at `now`:
    //! a new press unless the key is down or this press was seen before.
    void key_pressed(unsigned keycode, std::uint32_t time, Clock::time_point now);
    void key_released(unsigned keycode);
    //! The view lost the keys: no key is down any more.
    void keys_released();

    //! What a page of `origin` reported at `now`: a press made in it (the
    //! latest press still without a place takes it), or, `press` false, an
    //! event that may have handed it a gesture.
    void reported(bool press, const Origin& origin, Clock::time_point now);

    //! The press that a navigation WebKit reports at `now` counts for, as
    //! above; `clicked`: it comes straight from a click of the user's on its link.
    Counted press_of(bool user_gesture, bool clicked, Clock::time_point now) const;
    //! Whether an address may be handed over for `press` (not 0): yes for the
    //! first address of a press newer than the last one that had one.
    bool take(Press press);

private:
    struct Key {
        std::uint32_t time;  //!< of its latest press seen, counted or repeated
        bool down;
    };
    struct LastButton {
        unsigned button;
        std::uint32_t time;
    };
    struct Recent {
        Clock::time_point at;
        std::optional<Origin> place;  //!< where it was made, once reported
    };

    void count(Clock::time_point now);
    //! Forgets what is older than kActivityTime at `now` (but the last press).
    void forget(Clock::time_point now);

    Press last_ = 0;  //!< presses so far
    Clock::time_point last_at_{};
    Press taken_ = 0;  //!< the last press an address was handed over for
    std::map<unsigned, Key> keys_;
    LastButton last_button_{0, 0};
    std::deque<Recent> recent_;  //!< the last presses, oldest first; the newest is press last_
    std::deque<std::pair<Clock::time_point, Origin>> elsewhere_;  //!< events in pages of other origins, oldest first
};

}  // namespace corvane::app
