// Key combinations as the page and the menus write them.

#include <gtest/gtest.h>

#include "corvane-core/shell/accelerator.hpp"

namespace corvane::shell {
namespace {

TEST(Accelerator, SpellingsOfOneCombinationReadAlike) {
    struct Case {
        const char* text;
        const char* canonical;
        const char* gtk;
    };
    const Case cases[] = {
        {"CmdOrCtrl+Shift+K", "Ctrl+Shift+k", "<Primary><Shift>k"},
        {"shift+control+KeyK", "Ctrl+Shift+k", "<Primary><Shift>k"},
        {"Super+Shift+P", "Super+Shift+p", "<Super><Shift>p"},
        {"Alt+F4", "Alt+F4", "<Alt>F4"},
        {"Option+f12", "Alt+F12", "<Alt>F12"},
        {"Ctrl++", "Ctrl+plus", "<Primary>plus"},
        {"Ctrl+Plus", "Ctrl+plus", "<Primary>plus"},
        {"CommandOrControl+,", "Ctrl+comma", "<Primary>comma"},
        {"Meta+Space", "Super+space", "<Super>space"},
        {"Ctrl+Digit1", "Ctrl+1", "<Primary>1"},
        {"PageDown", "Page_Down", "Page_Down"},
        {"Ctrl+ArrowUp", "Ctrl+Up", "<Primary>Up"},
    };
    for (const auto& c : cases) {
        auto acc = parse_accelerator(c.text);
        ASSERT_TRUE(acc.ok()) << c.text << ": " << acc.error();
        EXPECT_EQ(acc->canonical(), c.canonical) << c.text;
        EXPECT_EQ(acc->gtk(), c.gtk) << c.text;
    }
}

TEST(Accelerator, WhatIsNotUnderstoodIsNamed) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "a shortcut cannot be empty"},
        {"Hyper+K", "unknown modifier \"Hyper\" in shortcut \"Hyper+K\""},
        {"Ctrl+Shift+", "shortcut \"Ctrl+Shift+\" has no key"},
        {"Ctrl+F25", "unknown key \"F25\" in shortcut \"Ctrl+F25\""},
        {"Ctrl+F0", "unknown key \"F0\" in shortcut \"Ctrl+F0\""},
        {"Ctrl+Banana", "unknown key \"Banana\" in shortcut \"Ctrl+Banana\""},
        {"K+Ctrl", "unknown modifier \"K\" in shortcut \"K+Ctrl\""},
    };
    for (const auto& c : cases) {
        auto acc = parse_accelerator(c.text);
        ASSERT_FALSE(acc.ok()) << c.text;
        EXPECT_EQ(acc.error(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace corvane::shell
