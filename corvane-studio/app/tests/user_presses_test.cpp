// The user's presses on the view, each counted once, and the press a
// navigation counts for.
#include "user_presses.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::app {
namespace {

using namespace std::chrono_literals;
using Button = UserPresses::Button;

// Times are handed in rather than read from a clock, so a case can span seconds without waiting.
const UserPresses::Clock::time_point kStart{};

// What the view got, in order; `ms` is both the X server's time and when the view saw it.
struct Event {
    enum { ButtonPress, DoublePress, KeyPress, KeyRelease, FocusOut } what;
    // Zero for FocusOut, where presses_after() does not read it.
    unsigned code;  //!< the button or the key's code
    std::uint32_t ms;
};

// Replays the events into a fresh UserPresses, then asks which press a clicked link would count
// for at the last event's time. Presses are numbered from 1 in order, so the newest one's number
// is also how many were counted. A case must keep its newest press within kGestureTime of its last
// event, or the result is 0.
UserPresses::Press presses_after(const std::vector<Event>& events) {
    UserPresses presses;
    std::uint32_t last = 0;
    for (const Event& e : events) {
        const auto now = kStart + std::chrono::milliseconds(e.ms);
        switch (e.what) {
            case Event::ButtonPress: presses.button_pressed(Button::Press, e.code, e.ms, now); break;
            case Event::DoublePress: presses.button_pressed(Button::RepeatPress, e.code, e.ms, now); break;
            case Event::KeyPress: presses.key_pressed(e.code, e.ms, now); break;
            case Event::KeyRelease: presses.key_released(e.code); break;
            // The release of a held key will not reach the view any more, so held keys are
            // forgotten here; otherwise key 54 pressed at 10 and again at 500 would pass for one
            // press that repeats.
            case Event::FocusOut: presses.keys_released(); break;
        }
        // The last event in order, not the latest in time: a key handed back carries its old `ms`,
        // so this may step back.
        last = e.ms;
    }
    return presses.press_of(true, true, kStart + std::chrono::milliseconds(last)).press;
}

TEST(UserPresses, EachPressCountsOnce) {
    struct Case {
        const char* what;
        std::vector<Event> events;
        UserPresses::Press presses;
    };
    // A key's press is new only if the key is up and the event was not seen before. Key 54 at 10
    // and again at 670 without a release is one press. After a release at 60, a press stamped 10
    // is the old event again and adds nothing, while one stamped 100 makes two. For buttons, the
    // same button at the same time counts once, yet buttons 1 and 3 at the same time are two.
    const Case cases[] = {
        {"one click", {{Event::ButtonPress, 1, 10}}, 1},
        {"a double click is two presses",
         {{Event::ButtonPress, 1, 10}, {Event::ButtonPress, 1, 90}, {Event::DoublePress, 1, 90}},
         2},
        {"a triple click is three",
         {{Event::ButtonPress, 1, 10},
          {Event::ButtonPress, 1, 90},
          {Event::DoublePress, 1, 90},
          {Event::ButtonPress, 1, 170},
          {Event::DoublePress, 1, 170}},
         3},
        {"a double press is none of its own, whatever its time",
         {{Event::ButtonPress, 1, 10}, {Event::DoublePress, 1, 11}, {Event::DoublePress, 2, 12}},
         1},
        {"the same button press twice", {{Event::ButtonPress, 1, 10}, {Event::ButtonPress, 1, 10}}, 1},
        {"two buttons at once", {{Event::ButtonPress, 1, 10}, {Event::ButtonPress, 3, 10}}, 2},
        {"a key held down repeats",
         {{Event::KeyPress, 54, 10},
          {Event::KeyPress, 54, 670},
          {Event::KeyPress, 54, 710},
          {Event::KeyRelease, 54, 750}},
         1},
        {"a key handed back after it was let go",
         {{Event::KeyPress, 54, 10}, {Event::KeyRelease, 54, 60}, {Event::KeyPress, 54, 10}},
         1},
        {"a repeat handed back after the key was let go",
         {{Event::KeyPress, 54, 10},
          {Event::KeyPress, 54, 670},
          {Event::KeyRelease, 54, 750},
          {Event::KeyPress, 54, 670}},
         1},
        {"a key handed back after a newer press of it",
         {{Event::KeyPress, 54, 10},
          {Event::KeyRelease, 54, 60},
          {Event::KeyPress, 54, 100},
          {Event::KeyPress, 54, 10},
          {Event::KeyRelease, 54, 150},
          {Event::KeyPress, 54, 100}},
         2},
        {"pressed again after it was let go",
         {{Event::KeyPress, 54, 10}, {Event::KeyRelease, 54, 60}, {Event::KeyPress, 54, 100}},
         2},
        {"two keys held together",
         {{Event::KeyPress, 37, 10}, {Event::KeyPress, 27, 50}, {Event::KeyPress, 27, 50}},
         2},
        {"a key let go elsewhere: the view lost the keys",
         {{Event::KeyPress, 54, 10}, {Event::FocusOut, 0, 20}, {Event::KeyPress, 54, 500}},
         2},
        {"keys and clicks", {{Event::KeyPress, 54, 10}, {Event::ButtonPress, 1, 20}, {Event::KeyPress, 38, 30}}, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(presses_after(c.events), c.presses) << c.what;
}

// A navigation straight from a click on its link.
UserPresses::Press clicked(const UserPresses& presses, bool gesture, UserPresses::Clock::time_point now) {
    return presses.press_of(gesture, true, now).press;
}

TEST(UserPresses, ANavigationCountsForTheLastPressWithinASecond) {
    UserPresses presses;
    EXPECT_EQ(clicked(presses, true, kStart), 0u) << "before any press";
    presses.button_pressed(Button::Press, 1, 1000, kStart);
    EXPECT_EQ(clicked(presses, false, kStart), 0u) << "not the user's gesture";
    EXPECT_EQ(clicked(presses, true, kStart + 500ms), 1u);
    // The limit is inclusive: exactly kGestureTime after the press still gives 1, a millisecond
    // more gives 0.
    EXPECT_EQ(clicked(presses, true, kStart + UserPresses::kGestureTime), 1u);
    EXPECT_EQ(clicked(presses, true, kStart + UserPresses::kGestureTime + 1ms), 0u) << "too long after the press";
    // Keys and buttons share one numbering, which goes on after a press has expired, so this key
    // is press 2.
    presses.key_pressed(54, 5000, kStart + 4s);
    EXPECT_EQ(clicked(presses, true, kStart + 4s + 10ms), 2u);
}

// What the view and the pages saw, in order, then a navigation that a script
// started: the press it counts for, or why none.
struct Seen {
    // Press is the view's own event; PressIn and EventIn are reports from the page of `origin`, of
    // a press or of something else it got.
    enum { Press, PressIn, EventIn } what;
    const char* origin;  //!< "" for the app's page
    int ms;
};

// Plays the view's presses and the pages' reports in order, then asks with the second flag false,
// for a navigation that no link click started. The answer then depends on which origins reported
// something, not just on the age of the press.
UserPresses::Counted scripted_after(const std::vector<Seen>& seen, int at_ms) {
    UserPresses presses;
    // Goes up with each press: button 1 twice with the same server time would count as one press.
    std::uint32_t button_time = 0;
    for (const Seen& s : seen) {
        const auto now = kStart + std::chrono::milliseconds(s.ms);
        switch (s.what) {
            case Seen::Press: presses.button_pressed(Button::Press, 1, ++button_time, now); break;
            case Seen::PressIn: presses.reported(true, s.origin, now); break;
            case Seen::EventIn: presses.reported(false, s.origin, now); break;
        }
    }
    return presses.press_of(true, false, kStart + std::chrono::milliseconds(at_ms));
}

TEST(UserPresses, AScriptsNavigationCountsOnlyWhereNoOtherPageMayHoldThePress) {
    using R = UserPresses::Refusal;
    const char* app = "";
    const char* frame = "https://frame.example";
    const char* other = "https://other.example";
    struct Case {
        const char* what;
        std::vector<Seen> seen;
        int at_ms;
        UserPresses::Counted expected;
    };
    // A press counts here when the reports still within kGestureTime come from one origin. At 800
    // a frame's report from 5 is still recent beside the app's from 305, so the result is
    // Elsewhere. At 2600 the frame's last event, at 400, is too old to matter and press 2 counts.
    // A press without any report is refused too, since nothing tells where it went. At 1100 the
    // press from 0 has itself expired, which gives NoPress instead.
    const Case cases[] = {
        {"a press in the app's page", {{Seen::Press, "", 0}, {Seen::PressIn, app, 5}}, 100, {1, R::None}},
        {"a press in a frame",
         {{Seen::Press, "", 0}, {Seen::PressIn, frame, 5}, {Seen::EventIn, frame, 50}},
         300,
         {1, R::None}},
        {"a press that no page reported (the scrollbar)", {{Seen::Press, "", 0}}, 100, {0, R::Elsewhere}},
        {"a frame that got a message after a press in the app's page",
         {{Seen::Press, "", 0}, {Seen::PressIn, app, 5}, {Seen::EventIn, frame, 20}},
         100,
         {0, R::Elsewhere}},
        {"a frame that got a message after a press in another frame",
         {{Seen::Press, "", 0}, {Seen::PressIn, other, 5}, {Seen::EventIn, frame, 20}},
         100,
         {0, R::Elsewhere}},
        {"a frame pressed just before a press in the app's page",
         {{Seen::Press, "", 0}, {Seen::PressIn, frame, 5}, {Seen::Press, "", 300}, {Seen::PressIn, app, 305}},
         800,
         {0, R::Elsewhere}},
        {"the app's page pressed just before a press in a frame",
         {{Seen::Press, "", 0}, {Seen::PressIn, app, 5}, {Seen::Press, "", 300}, {Seen::PressIn, frame, 305}},
         800,
         {0, R::Elsewhere}},
        {"a frame's press and events long before",
         {{Seen::Press, "", 0},
          {Seen::PressIn, frame, 5},
          {Seen::EventIn, frame, 400},
          {Seen::Press, "", 2500},
          {Seen::PressIn, app, 2505}},
         2600,
         {2, R::None}},
        {"presses reported late, in the app's page both",
         {{Seen::Press, "", 0}, {Seen::Press, "", 10}, {Seen::PressIn, app, 20}, {Seen::PressIn, app, 30}},
         40,
         {2, R::None}},
        {"a frame's press reported after a newer press in the app's page",
         {{Seen::Press, "", 0}, {Seen::Press, "", 10}, {Seen::PressIn, frame, 20}, {Seen::PressIn, app, 30}},
         40,
         {0, R::Elsewhere}},
        {"too long after the press", {{Seen::Press, "", 0}, {Seen::PressIn, app, 5}}, 1100, {0, R::NoPress}},
    };
    for (const Case& c : cases) {
        const auto counted = scripted_after(c.seen, c.at_ms);
        // A refusal always has press 0 in these cases, so `why` is checked as well to tell an
        // expired press from one that another page may hold.
        EXPECT_EQ(counted.press, c.expected.press) << c.what;
        EXPECT_EQ(counted.why, c.expected.why) << c.what;
    }
}

// Reports from two origins within 10 ms refuse a script's navigation, yet the same state credits a
// clicked link with press 1. Only the second flag differs between the two calls.
TEST(UserPresses, AClickOnALinkCountsWhereverItWasMade) {
    UserPresses presses;
    presses.button_pressed(Button::Press, 1, 10, kStart);
    presses.reported(true, "https://frame.example", kStart + 5ms);
    presses.reported(false, "https://other.example", kStart + 10ms);
    EXPECT_EQ(presses.press_of(true, true, kStart + 100ms).press, 1u);
    EXPECT_EQ(presses.press_of(true, false, kStart + 100ms).why, UserPresses::Refusal::Elsewhere);
}

// press_of() uses nothing up: asked again at 120 ms it still names press 2, and it is take() that
// refuses the second address. Number 0 is refused as well, so a caller may pass on the result of
// press_of() without checking it first.
TEST(UserPresses, OneAddressPerPress) {
    UserPresses presses;
    EXPECT_FALSE(presses.take(0)) << "no press";
    presses.button_pressed(Button::Press, 1, 10, kStart);
    const auto first = clicked(presses, true, kStart);
    EXPECT_TRUE(presses.take(first));
    EXPECT_FALSE(presses.take(first)) << "a second address for the same press";
    presses.button_pressed(Button::Press, 1, 90, kStart + 80ms);
    // The repeat comes with the same time as the press before it and gets no number, so the pair
    // is press 2 alone.
    presses.button_pressed(Button::RepeatPress, 1, 90, kStart + 80ms);
    const auto second = clicked(presses, true, kStart + 100ms);
    EXPECT_TRUE(presses.take(second));
    EXPECT_FALSE(presses.take(clicked(presses, true, kStart + 120ms))) << "the double press is no press of its own";
    EXPECT_FALSE(presses.take(first)) << "an older press, once a newer one had its address";
}

}  // namespace
}  // namespace corvane::app
