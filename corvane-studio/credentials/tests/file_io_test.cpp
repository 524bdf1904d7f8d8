// The file helpers: temporary names, the atomic write, and the JSON text of
// credentials.json.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "corvane-credentials/file_io.hpp"
#include "store_fixture.hpp"

namespace corvane::credentials::testing {
namespace {

// The name is the target's file name, the nanoseconds and ".tmp", in the target's own folder. A
// negative time becomes 0, and a path with no file name or one that is not UTF-8 falls back to
// "creds".
TEST(TempPath, NameNanosAndFallbacks) {
    struct Case {
        fs::path target;
        std::int64_t nanos;
        fs::path expected;
    } cases[] = {
        {"/d/credentials.json", 1734200000123456789, "/d/credentials.json.1734200000123456789.tmp"},
        {"/d/credentials.json", -5, "/d/credentials.json.0.tmp"},
        {"/d/", 7, "/d/creds.7.tmp"},
        {std::string("/d/bad\xff.json"), 7, "/d/creds.7.tmp"},
    };
    for (const Case& c : cases) EXPECT_EQ(temp_path_for(c.target, c.nanos), c.expected) << c.target;
}

// One directory entry at the end means the temporary file became the target and was not left
// beside it.
TEST_F(StoreTest, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    fs::create_directories(folder);
    write_text(folder / "f.json", "old");
    ASSERT_TRUE(atomic_write(folder / "f.json", "new text").ok());
    EXPECT_EQ(read_text(folder / "f.json"), "new text");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A file cannot be renamed over a directory, so this fails at the last step without needing
// special permissions.
TEST_F(StoreTest, AFailedRenameRemovesTheTemporaryFileAndKeepsTheTarget) {
    // A folder in the target's place: the temporary file is written, the rename fails.
    fs::create_directories(folder / "credentials.json" / "inside");
    auto written = atomic_write(folder / "credentials.json", "{}");
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().find("os error"), std::string::npos) << written.error();
    EXPECT_TRUE(fs::is_directory(folder / "credentials.json" / "inside"));
    // The one entry left is the directory itself, so the temporary file is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_EQ(logs.matching("Failed to rename temp file: ").size(), 1u);
}

// The surrogate pair d83d de00 joins into U+1F600, four bytes in UTF-8, and \/ becomes a plain
// slash. The name "e" occurs twice and both members are kept in order, so there are 3 members, not
// 2.
TEST(StringObject, ReadsEscapesAndUnicode) {
    auto members = parse_string_object(R"( { "a::b" : "x\"y\\z\/\n\t", "e": "\u00e9\ud83d\ude00", "e": "" } )");
    ASSERT_TRUE(members.ok()) << members.error();
    ASSERT_EQ(members.value().size(), 3u);
    EXPECT_EQ(members.value()[0].first, "a::b");
    EXPECT_EQ(members.value()[0].second.view(), "x\"y\\z/\n\t");
    EXPECT_EQ(members.value()[1].second.view(), "\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(members.value()[2].second.view(), "");
}

TEST(StringObject, RefusesAnythingButAnObjectOfStringsWithoutEchoingIt) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[\"hunter2\"]", "expected a JSON object of strings at line 1 column 1"},
        {"{\"k\": 42}", "invalid type: expected a string value at line 1 column 7"},
        {"{\"k\": \"hunter2\"", "EOF while parsing an object at line 1 column 15"},
        {"{\"k\": \"hunter2", "EOF while parsing a string at line 1 column 14"},
        {"{\"k\": \"hunter2\"} x", "trailing characters at line 1 column 18"},
        {"{\"k\": \"hun\\qter2\"}", "invalid escape at line 1 column 12"},
        {"{\"k\": \"\\ud800hunter2\"}", "lone leading surrogate in hex escape at line 1 column 14"},
        {"{\n\"k\" \"hunter2\"}", "expected `:` at line 2 column 5"},
        {"{\"k\": \"hunt\ner2\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    };
    for (const Case& c : cases) {
        auto members = parse_string_object(c.text);
        ASSERT_FALSE(members.ok()) << c.text;
        EXPECT_EQ(members.error(), c.message) << c.text;
        EXPECT_EQ(members.error().find("hunter2"), std::string::npos);
    }
}

// Two spaces before each member, a comma between members and no line feed after the closing brace;
// an empty list gives just {}. Quotes, backslashes and line feeds are escaped in names as well as
// values.
TEST(StringObject, FormatsTwoSpaceIndentedWithoutFinalLineFeed) {
    EXPECT_EQ(format_string_object({}), "{}");
    EXPECT_EQ(format_string_object({{"a::1", "x"}}), "{\n  \"a::1\": \"x\"\n}");
    EXPECT_EQ(format_string_object({{"a::1", "x"}, {"q\"\n", "y\\"}}),
              "{\n  \"a::1\": \"x\",\n  \"q\\\"\\n\": \"y\\\\\"\n}");
    // What is written reads back the same.
    auto back = parse_string_object(format_string_object({{"tab\there", "\x01"}}));
    // The parser refuses raw control characters in strings, so reading back the tab and the 0x01
    // also shows that both were escaped on writing.
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value()[0].first, "tab\there");
    EXPECT_EQ(back.value()[0].second.view(), "\x01");
}

}  // namespace
}  // namespace corvane::credentials::testing
