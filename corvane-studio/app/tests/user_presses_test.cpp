// The user's presses on the view, each counted once, and the press a
// navigation counts for.
#include "user_presses.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::app {
namespace {

using namespace std::chrono_literals;
using Button = UserPresses::Button;

const UserPresses::Clock::time_point kStart{};

// What the view got, in order; `ms` is both the X server's time and when the view saw it.
struct Event {
    enum { ButtonPress, DoublePress, KeyPress, KeyRelease, FocusOut } what;
    unsigned code;  //!< the button or the key's code
    std::uint32_t ms;
};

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
            case Event::FocusOut: presses.keys_released(); break;
        }
        last = e.ms;
    }
    return presses.press_of(true, kStart + std::chrono::milliseconds(last));
}

TEST(UserPresses, EachPressCountsOnce) {
    struct Case {
        const char* what;
        std::vector<Event> events;
        UserPresses::Press presses;
    };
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

TEST(UserPresses, ANavigationCountsForTheLastPressWithinASecond) {
    UserPresses presses;
    EXPECT_EQ(presses.press_of(true, kStart), 0u) << "before any press";
    presses.button_pressed(Button::Press, 1, 1000, kStart);
    EXPECT_EQ(presses.press_of(false, kStart), 0u) << "not the user's gesture";
    EXPECT_EQ(presses.press_of(true, kStart + 500ms), 1u);
    EXPECT_EQ(presses.press_of(true, kStart + UserPresses::kGestureTime), 1u);
    EXPECT_EQ(presses.press_of(true, kStart + UserPresses::kGestureTime + 1ms), 0u) << "too long after the press";
    presses.key_pressed(54, 5000, kStart + 4s);
    EXPECT_EQ(presses.press_of(true, kStart + 4s + 10ms), 2u);
}

TEST(UserPresses, OneAddressPerPress) {
    UserPresses presses;
    EXPECT_FALSE(presses.take(0)) << "no press";
    presses.button_pressed(Button::Press, 1, 10, kStart);
    const auto first = presses.press_of(true, kStart);
    EXPECT_TRUE(presses.take(first));
    EXPECT_FALSE(presses.take(first)) << "a second address for the same press";
    presses.button_pressed(Button::Press, 1, 90, kStart + 80ms);
    presses.button_pressed(Button::RepeatPress, 1, 90, kStart + 80ms);
    const auto second = presses.press_of(true, kStart + 100ms);
    EXPECT_TRUE(presses.take(second));
    EXPECT_FALSE(presses.take(presses.press_of(true, kStart + 120ms))) << "the double press is no press of its own";
    EXPECT_FALSE(presses.take(first)) << "an older press, once a newer one had its address";
}

}  // namespace
}  // namespace corvane::app
