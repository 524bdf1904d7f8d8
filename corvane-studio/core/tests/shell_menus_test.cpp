/*
 * Pins what the app menu and the tray menu contain, which action each tested item id asks for, and
 * how close, quit, exit and restart requests begin a shutdown. The menu tests call free functions
 * and compare the data they return. The shutdown tests drive QuitController objects together with
 * two process-wide atomics, APP_QUITTING and MINIMIZE_TO_TRAY. Those atomics outlive any one
 * controller, so the fixture and the loops put them back to false between runs.
 */
#include <gtest/gtest.h>

#include "corvane-core/app/app_state.hpp"
#include "corvane-core/shell/menu_model.hpp"
#include "corvane-core/shell/quit_controller.hpp"
#include "test_support.hpp"

namespace corvane::shell {
namespace {

TEST(AppMenu, HasTheFiveSubmenusWithTheirItems) {
    const auto& menu = app_menu();
    // A fatal check, because the size checks at the end index menu[0] to menu[4] and a shorter
    // menu must not get that far.
    ASSERT_EQ(menu.size(), 5u);
    std::vector<std::string> titles;
    for (const auto& m : menu) titles.emplace_back(m.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Corvane Studio", "Edit", "View", "Window", "Help"}));

    // One item expected at a submenu and index. Predefined items are expected to have no id, and
    // no text either except for Quit, which names the app.
    struct Expected {
        std::size_t submenu, index;
        MenuItemKind kind;
        const char* id;
        const char* text;
        const char* accelerator;
        StandardAction action;
    };
    using K = MenuItemKind;
    using A = StandardAction;
    const Expected items[] = {
        {0, 0, K::Custom, "about", "About Corvane Studio", "", A::None},
        {0, 1, K::Custom, "check-for-updates", "Check for Updates...", "", A::None},
        {0, 2, K::Separator, "", "", "", A::None},
        {0, 3, K::Custom, "preferences", "Settings...", "CmdOrCtrl+,", A::None},
        {0, 5, K::Predefined, "", "Quit Corvane Studio", "", A::Quit},
        {1, 0, K::Predefined, "", "", "", A::Undo},
        {1, 2, K::Separator, "", "", "", A::None},
        {1, 6, K::Predefined, "", "", "", A::SelectAll},
        {2, 0, K::Custom, "reload", "Reload", "CmdOrCtrl+R", A::None},
        {2, 1, K::Custom, "devtools", "Developer Tools", "CmdOrCtrl+Alt+I", A::None},
        {2, 3, K::Predefined, "", "", "", A::Fullscreen},
        {3, 3, K::Predefined, "", "", "", A::CloseWindow},
        {4, 0, K::Custom, "docs", "Documentation", "", A::None},
        {4, 1, K::Custom, "report-issue", "Report Issue", "", A::None},
    };
    for (const auto& e : items) {
        SCOPED_TRACE(std::to_string(e.submenu) + "/" + std::to_string(e.index));
        // at() throws for a position that does not exist, so a missing item fails the test instead
        // of reading past the end.
        const auto& item = menu.at(e.submenu).items.at(e.index);
        EXPECT_EQ(item.kind, e.kind);
        EXPECT_EQ(item.id, e.id);
        EXPECT_EQ(item.text, e.text);
        EXPECT_EQ(item.accelerator, e.accelerator);
        EXPECT_EQ(item.action, e.action);
        EXPECT_TRUE(item.enabled);
    }
    // The table skips some positions, such as 0/4 and 1/1, so the sizes are what catches an item
    // added or dropped there.
    EXPECT_EQ(menu[0].items.size(), 6u);
    EXPECT_EQ(menu[1].items.size(), 7u);
    EXPECT_EQ(menu[2].items.size(), 4u);
    EXPECT_EQ(menu[3].items.size(), 4u);
    EXPECT_EQ(menu[4].items.size(), 2u);
}

TEST(AppMenu, ItemsAskForTheirActions) {
    using K = MenuAction::Kind;
    EXPECT_EQ(menu_action("about").event, "show-about");
    EXPECT_EQ(menu_action("check-for-updates").event, "check-for-updates");
    EXPECT_EQ(menu_action("preferences").event, "navigate");
    // The payload is JSON text: the double quotes belong to the value, which makes it 11
    // characters long and not 9.
    EXPECT_EQ(menu_action("preferences").payload, "\"/settings\"");
    EXPECT_EQ(menu_action("reload").kind, K::Reload);
    EXPECT_EQ(menu_action("devtools").kind, K::ToggleDevtools);
    EXPECT_EQ(menu_action("docs").url, kDocumentationUrl);
    EXPECT_EQ(menu_action("report-issue").url, kNewIssueUrl);
    // Ids are matched with their case, so "About" finds nothing although "about" does.
    EXPECT_EQ(menu_action("About").kind, K::Nothing);
    EXPECT_EQ(menu_action("").kind, K::Nothing);
}

TEST(AppMenu, AcceleratorsInGtkSyntax) {
    EXPECT_EQ(gtk_accelerator("CmdOrCtrl+,"), "<Primary>comma");
    EXPECT_EQ(gtk_accelerator("CmdOrCtrl+R"), "<Primary>r");
    EXPECT_EQ(gtk_accelerator("CmdOrCtrl+Alt+I"), "<Primary><Alt>i");
    EXPECT_EQ(gtk_accelerator("Super+Shift+P"), "<Super><Shift>p");
    // The last plus is the key itself, so cutting the text at every plus sign would lose it.
    EXPECT_EQ(gtk_accelerator("CmdOrCtrl++"), "<Primary>plus");
    // An unknown modifier voids the whole accelerator; the result is not a plain "x" that would
    // fire without it.
    EXPECT_EQ(gtk_accelerator("Hyper+X"), "");
    EXPECT_EQ(gtk_accelerator(""), "");
}

TEST(TrayMenu, ShowStatusDividerQuit) {
    const auto items = tray_menu(tray_status_line("Port 8765", true));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].id, "show");
    EXPECT_EQ(items[0].text, "Show Corvane Studio");
    EXPECT_TRUE(items[0].enabled);
    EXPECT_EQ(items[1].id, "status");
    EXPECT_EQ(items[1].text, "Backend: Port 8765 (healthy)");
    EXPECT_FALSE(items[1].enabled);
    // The divider is an ordinary item, disabled, whose text is a row of line-drawing characters.
    EXPECT_EQ(items[2].text, "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500");
    EXPECT_FALSE(items[2].enabled);
    EXPECT_EQ(items[3].id, "quit");
    EXPECT_EQ(items[3].text, "Quit");
    EXPECT_TRUE(items[3].enabled);

    EXPECT_EQ(tray_action("show"), TrayAction::ShowWindow);
    EXPECT_EQ(tray_action("quit"), TrayAction::Quit);
    // The status item has an id but no action, and gets the same answer as an id that is unknown.
    EXPECT_EQ(tray_action("status"), TrayAction::Nothing);
    EXPECT_EQ(tray_action(""), TrayAction::Nothing);
}

TEST(TrayMenu, StatusLineHasTwoFormsOnly) {
    struct Case {
        const char* status;
        bool healthy;
        const char* line;
    };
    // The word at the end follows the flag alone, so a backend still starting reads "(error)". The
    // status is copied as it stands, even when it has parentheses of its own.
    const Case cases[] = {
        {"Starting...", false, "Backend: Starting... (error)"},
        {"Port 8765", true, "Backend: Port 8765 (healthy)"},
        {"Starting (slow)...", false, "Backend: Starting (slow)... (error)"},
        {"Failed to start", false, "Backend: Failed to start (error)"},
        {"Stopped", false, "Backend: Stopped (error)"},
    };
    for (const auto& c : cases) EXPECT_EQ(tray_status_line(c.status, c.healthy), c.line);
}

class QuitControllerTest : public ::testing::Test {
protected:
    QuitControllerTest() { reset(); }
    ~QuitControllerTest() override { reset(); }
    // Runs before and after each test, so neither a flag left by earlier code nor one set here
    // reaches another test.
    static void reset() {
        APP_QUITTING.store(false);
        MINIMIZE_TO_TRAY.store(false);
    }
    corvane::testing::CapturingLogger& log = corvane::testing::CapturingLogger::install();
    QuitController quit;
};

TEST_F(QuitControllerTest, CloseWithMinimizeToTrayHidesAndStopsNothing) {
    MINIMIZE_TO_TRAY.store(true);
    EXPECT_EQ(quit.on_close_request(), CloseAction::Hide);
    // Hiding leaves APP_QUITTING false, so a second close takes the same path and logs its own
    // line.
    EXPECT_EQ(quit.on_close_request(), CloseAction::Hide);
    EXPECT_FALSE(APP_QUITTING.load());
    EXPECT_EQ(log.matching("Window hidden to tray").size(), 2u);
}

TEST_F(QuitControllerTest, CloseStartsOneShutdownAndASecondCloseGoesThrough) {
    EXPECT_EQ(quit.on_close_request(), CloseAction::StartShutdown);
    EXPECT_TRUE(APP_QUITTING.load());
    EXPECT_EQ(quit.on_close_request(), CloseAction::AllowClose);
    EXPECT_EQ(log.matching("App already quitting, allowing window close").size(), 1u);
    EXPECT_FALSE(quit.on_quit_request());
}

TEST_F(QuitControllerTest, QuitStartsOneShutdownWhateverComesAfter) {
    MINIMIZE_TO_TRAY.store(true);
    EXPECT_TRUE(quit.on_quit_request());
    EXPECT_FALSE(quit.on_quit_request());
    // The tray setting is still on, yet the window may close: a shutdown under way outranks
    // hiding.
    EXPECT_EQ(quit.on_close_request(), CloseAction::AllowClose);
}

// The page's exit and restart start the shutdown like a quit, but one already
// under way keeps its outcome: exit 0 and no new start.
TEST_F(QuitControllerTest, PageExitAndRestartChangeNothingOnceAShutdownRuns) {
    // The request that starts the shutdown, and the outcome that must survive the later exit(3)
    // and restart. After "exit 5", for example, the code stays 5 and no restart is recorded.
    struct Case {
        const char* name;
        void (*first)(QuitController&);
        int code;
        bool restart;
    };
    const Case cases[] = {
        {"window close", [](QuitController& q) { (void)q.on_close_request(); }, 0, false},
        {"quit", [](QuitController& q) { (void)q.on_quit_request(); }, 0, false},
        {"exit 5", [](QuitController& q) { (void)q.on_exit_request(5); }, 5, false},
        {"restart", [](QuitController& q) { (void)q.on_restart_request(); }, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The flags keep what the previous case left in them, while the outcome lives in q, so
        // both are renewed for each case.
        reset();
        QuitController q;
        c.first(q);
        EXPECT_FALSE(q.on_exit_request(3));
        EXPECT_FALSE(q.on_restart_request());
        EXPECT_EQ(q.exit_code(), c.code);
        EXPECT_EQ(q.restart_requested(), c.restart);
    }
}

TEST_F(QuitControllerTest, PageExitAndRestartStartTheShutdownWithTheirOutcome) {
    EXPECT_TRUE(quit.on_exit_request(3));
    EXPECT_TRUE(APP_QUITTING.load());
    EXPECT_EQ(quit.exit_code(), 3);
    // APP_QUITTING is still true from the first controller, and the restart is accepted all the
    // same: a new controller has not started its own shutdown yet.
    QuitController again;
    EXPECT_TRUE(again.on_restart_request());
    EXPECT_TRUE(again.restart_requested());
    EXPECT_EQ(again.exit_code(), 0);
}

TEST_F(QuitControllerTest, RacingRequestsStartExactlyOneShutdown) {
    for (int round = 0; round < 50; ++round) {
        reset();
        QuitController racing;
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // t is captured by value because the loop changes it while the threads run. Even
            // threads close and odd ones quit, four of each, and a close counts only if it
            // returned StartShutdown.
            threads.emplace_back([&, t] {
                const bool began =
                    t % 2 == 0 ? racing.on_close_request() == CloseAction::StartShutdown : racing.on_quit_request();
                if (began) ++started;
            });
        }
        // Joining comes before the count is read and before racing and started go out of scope,
        // since the threads hold references to both.
        for (auto& th : threads) th.join();
        EXPECT_EQ(started.load(), 1);
    }
}

}  // namespace
}  // namespace corvane::shell
