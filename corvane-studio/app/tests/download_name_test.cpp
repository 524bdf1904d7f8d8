// The names downloads are saved under.
#include "download_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::app {
namespace {

TEST(DownloadName, SuggestionsBecomePlainFileNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.csv", "report.csv"},
        {"../../escape.txt", "escape.txt"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\windows.ini", "windows.ini"},
        {"folder/", "download"},
        {".bash_aliases", "bash_aliases"},
        {"...", "download"},
        {"..", "download"},
        {"", "download"},
        {"  spaced name.txt  ", "spaced name.txt"},
        {"line\nbreak\t.txt", "linebreak.txt"},
        {std::string("nul\0byte.txt", 12), "nulbyte.txt"},
        {"Übersicht (final).pdf", "Übersicht (final).pdf"},
        {"-rf", "-rf"},
    };
    for (const auto& [suggested, expected] : cases) EXPECT_EQ(plain_file_name(suggested), expected) << suggested;
}

TEST(DownloadName, LongNamesKeepTheirExtensionAndWholeCharacters) {
    const std::string stem(300, 'a');
    const std::string name = plain_file_name(stem + ".csv");
    EXPECT_EQ(name.size(), kMaxFileName);
    EXPECT_TRUE(name.ends_with("a.csv"));

    // "é" is two bytes: the cut never splits one.
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "é";
    const std::string cut = plain_file_name(accents + ".txt");
    EXPECT_LE(cut.size(), kMaxFileName);
    EXPECT_TRUE(cut.ends_with("é.txt")) << cut;
}

TEST(DownloadName, NumberedNames) {
    const std::tuple<const char*, unsigned, const char*> cases[] = {
        {"report.csv", 0, "report.csv"},
        {"report.csv", 1, "report (1).csv"},
        {"report.csv", 12, "report (12).csv"},
        {"notes", 2, "notes (2)"},
        {"archive.tar.gz", 1, "archive.tar (1).gz"},
        {"bash_aliases", 1, "bash_aliases (1)"},
    };
    for (const auto& [name, n, expected] : cases) EXPECT_EQ(numbered_name(name, n), expected) << name << " " << n;
}

TEST(DownloadName, NumberedNamesStayWithinTheLimit) {
    const std::string name = plain_file_name(std::string(400, 'b') + ".csv");
    const std::string numbered = numbered_name(name, 9999);
    EXPECT_EQ(numbered.size(), kMaxFileName);
    EXPECT_TRUE(numbered.ends_with("b (9999).csv")) << numbered;
}

}  // namespace
}  // namespace corvane::app
