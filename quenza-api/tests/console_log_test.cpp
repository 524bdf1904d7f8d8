// The console log: which events pass the filter and how a line looks.
#include <gtest/gtest.h>

#include <regex>

#include "main/console_log.hpp"
#include "main/log_filter.hpp"

namespace quenza::api {
namespace {

using log::Level;

// Checks the console log's pure functions on tables of inputs: how the variable's text and the
// debug flag become a filter, and how one event becomes a line. The text is split into target and
// level directives, entries that cannot be read leave a note in the caller's vector, and the
// command line's own levels then replace the bare and "quenza" ones. A target covers the targets
// below it, and the longest one that matches decides. So with "quenza_engine=warn" an Info event
// of quenza_engine::executor is dropped, while one of quenza_api::handlers::jobs still passes.
TEST(LogFilter, CommandLineDecidesBareAndQuenzaLevelsVariableAddsOthers) {
    struct Case {
        const char* variable;  //!< nullptr: unset
        bool debug;
        const char* target;
        Level level;
        bool enabled;
    };
    // In the last row "bogus" and "=info" are dropped and the spaces around "quenza_sink = error"
    // are ignored. That leaves quenza_sink at Error, so a Warn event of quenza_sink::json is held
    // back.
    const Case cases[] = {
        {nullptr, false, "quenza_api", Level::Info, true},
        {nullptr, false, "quenza_api", Level::Debug, false},
        {nullptr, false, "http::request", Level::Debug, false},
        {nullptr, true, "http::request", Level::Debug, true},
        {nullptr, true, "quenza_engine::executor", Level::Debug, true},
        {nullptr, true, "quenza_engine::executor", Level::Trace, false},
        // A bare level and "quenza" from the variable are replaced by the command line's.
        {"warn", false, "quenza_api", Level::Info, true},
        {"warn", false, "other", Level::Info, true},
        {"quenza=warn", false, "quenza_sink::csv", Level::Info, true},
        // Longer targets are the variable's to set.
        {"quenza_engine=warn", false, "quenza_engine::executor", Level::Info, false},
        {"quenza_engine=warn", false, "quenza_engine::executor", Level::Warn, true},
        {"quenza_engine=warn", false, "quenza_api::handlers::jobs", Level::Info, true},
        {"http=debug", false, "http::request", Level::Debug, true},
        {"quenza_api::handlers=off", false, "quenza_api::handlers::jobs", Level::Error, false},
        {"quenza_api::handlers=off", false, "quenza_api", Level::Info, true},
        {"bogus, quenza_sink = error ,=info", false, "quenza_sink::json", Level::Warn, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> notes;
        // The null test has to come first, as building a string_view from a null pointer is
        // undefined.
        const LogFilter f =
            build_log_filter(c.variable ? std::optional<std::string_view>(c.variable) : std::nullopt, c.debug, notes);
        EXPECT_EQ(f.enabled(c.level, c.target), c.enabled)
            << (c.variable ? c.variable : "(unset)") << " debug=" << c.debug << " " << c.target;
    }
}

TEST(LogFilter, UnparsableEntriesAreSkippedWithANote) {
    std::vector<std::string> notes;
    // Of the seven pieces, "warn" and "x=DEBUG" become directives. "loud" and "a=b" name no level
    // and "=debug" has no target, so each leaves a note, while the two empty pieces at the end
    // vanish without one.
    const auto directives = parse_log_directives("warn,loud,a=b,=debug,x=DEBUG,,", notes);
    // Asserted rather than expected, because the lines below index into the vector.
    ASSERT_EQ(directives.size(), 2u);
    // An empty target marks a bare level.
    EXPECT_EQ(directives[0].target, "");
    EXPECT_EQ(directives[0].level, Level::Warn);
    EXPECT_EQ(directives[1].target, "x");
    EXPECT_EQ(directives[1].level, Level::Debug);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_NE(notes[0].find("loud"), std::string::npos);
    EXPECT_NE(notes[1].find("a=b"), std::string::npos);
    EXPECT_NE(notes[2].find("=debug"), std::string::npos);
}

TEST(LogFilter, LevelNamesAreReadWithoutCase) {
    std::vector<std::string> notes;
    // Eight of the ten entries are read: case does not matter and the space after "tracE" is
    // ignored. Near misses such as "warning" and "INF" are not accepted as spellings of a level.
    const auto directives =
        parse_log_directives("a=TRACE,b=Debug,c=iNfO,d=WARN,e=Error,f=OFF,g=warning,h=INF,i=tracE ,OfF", notes);
    ASSERT_EQ(directives.size(), 8u);
    const Level expected[] = {Level::Trace, Level::Debug, Level::Info,  Level::Warn,
                              Level::Error, Level::Off,   Level::Trace, Level::Off};
    for (std::size_t i = 0; i < directives.size(); ++i) EXPECT_EQ(directives[i].level, expected[i]) << i;
    EXPECT_EQ(directives[6].target, "i");
    EXPECT_EQ(directives[7].target, "");
    ASSERT_EQ(notes.size(), 2u);
    // A note quotes the entry and the level as they were written, in their original case.
    EXPECT_EQ(notes[0], "ignoring `g=warning`: `warning` is not a level name");
    EXPECT_EQ(notes[1], "ignoring `h=INF`: `INF` is not a level name");
}

TEST(LogFilter, MinimumLevelCoversEveryDirective) {
    std::vector<std::string> notes;
    EXPECT_EQ(build_log_filter(std::nullopt, false, notes).min_level(), Level::Info);
    // The minimum is the most verbose level of any directive: one target at Trace pulls it down
    // from Info, although quenza's own level stays at Info.
    EXPECT_EQ(build_log_filter("mongoc=trace", false, notes).min_level(), Level::Trace);
}

TEST(ConsoleLine, PlainAndColouredForms) {
    using namespace std::chrono;
    // The 42 microseconds check the padding of the fraction, which has six digits: .000042.
    const system_clock::time_point t =
        sys_days{year{2026} / December / 16} + hours{9} + minutes{5} + seconds{7} + microseconds{42};
    const LogSpan span{"request", "method=GET uri=/ready version=HTTP/1.1"};
    struct Case {
        Level level;
        const LogSpan* span;
        bool ansi;
        const char* line;
    };
    // Level names are right-aligned to five characters, so INFO and WARN get a leading space. A
    // span is written as its name and braced fields before the target. In the coloured row that
    // padding lies inside the colour codes, and each coloured piece is reset before the next
    // begins.
    const Case cases[] = {
        {Level::Info, nullptr, false, "2026-12-16T09:05:07.000042Z  INFO quenza_api: hello\n"},
        {Level::Error, nullptr, false, "2026-12-16T09:05:07.000042Z ERROR quenza_api: hello\n"},
        {Level::Warn, nullptr, false, "2026-12-16T09:05:07.000042Z  WARN quenza_api: hello\n"},
        {Level::Debug, &span, false,
         "2026-12-16T09:05:07.000042Z DEBUG request{method=GET uri=/ready version=HTTP/1.1}: quenza_api: hello\n"},
        {Level::Trace, nullptr, false, "2026-12-16T09:05:07.000042Z TRACE quenza_api: hello\n"},
        {Level::Info, nullptr, true,
         "\x1b[2m2026-12-16T09:05:07.000042Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mquenza_api:\x1b[0m hello\n"},
    };
    for (const Case& c : cases) {
        // append_log_line adds to what the string holds, so each row starts with an empty one.
        std::string out;
        append_log_line(out, t, c.level, c.span, "quenza_api", "hello", c.ansi);
        EXPECT_EQ(out, c.line);
    }
}

TEST(ConsoleLine, ColoursUnlessNoColorHasAValue) {
    EXPECT_TRUE(colours_wanted(nullptr));
    // An empty value counts the same as an unset variable.
    EXPECT_TRUE(colours_wanted(""));
    EXPECT_FALSE(colours_wanted("1"));
}

}  // namespace
}  // namespace quenza::api
