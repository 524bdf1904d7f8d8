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
        // Control characters become '_', as WebKit writes the others itself.
        {"line\nbreak\t.txt", "line_break_.txt"},
        {"cr\r\nlf.csv", "cr__lf.csv"},
        {"bell\x07"
         "del\x7f.txt",
         "bell_del_.txt"},
        {std::string("nul\0byte.txt", 12), "nul_byte.txt"},
        {"Übersicht (final).pdf", "Übersicht (final).pdf"},
        {"-rf", "-rf"},
    };
    for (const auto& [suggested, expected] : cases) EXPECT_EQ(plain_file_name(suggested), expected) << suggested;
}

// WebKit writes NAME.wkdownload until the download is complete: a name
// longer than kMaxDownloadName would make that file's name too long, and the
// download would fail with nothing kept.
TEST(DownloadName, LongNamesLeaveRoomForThePartialFile) {
    EXPECT_EQ(kMaxDownloadName + kPartialSuffix.size(), kMaxFileName);
    const std::pair<std::size_t, std::size_t> lengths[] = {
        {243, 243}, {244, 244}, {245, 244}, {254, 244}, {255, 244}, {256, 244}, {300, 244}, {1000, 244},
    };
    for (const auto& [length, expected] : lengths) {
        const std::string name = plain_file_name(std::string(length - 4, 'a') + ".bin");
        EXPECT_EQ(name.size(), expected) << length;
        EXPECT_TRUE(name.ends_with("a.bin")) << length;
    }

    // "é" is two bytes: the cut never splits one (241 bytes are left for the stem).
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "é";
    const std::string cut = plain_file_name(accents + ".md");
    EXPECT_EQ(cut.size(), kMaxDownloadName - 1) << cut;
    EXPECT_TRUE(cut.ends_with("é.md")) << cut;

    // A name that is all extension gives way too.
    const std::string dotted = plain_file_name("x." + std::string(400, 'e'));
    EXPECT_LE(dotted.size(), kMaxDownloadName);
    EXPECT_TRUE(dotted.starts_with("x.")) << dotted;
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

TEST(DownloadName, NumberedNamesOfLongNamesKeepTheWholeStem) {
    // The number goes into the room the partial file's suffix needed.
    const std::string name = plain_file_name(std::string(400, 'b') + ".csv");
    const std::string stem = name.substr(0, name.size() - 4);
    EXPECT_EQ(numbered_name(name, 1), stem + " (1).csv");
    EXPECT_EQ(numbered_name(name, 9999), stem + " (9999).csv");

    // Any longer name is cut to the limit, keeping its extension.
    const std::string numbered = numbered_name(std::string(251, 'c') + ".csv", 9999);
    EXPECT_EQ(numbered.size(), kMaxFileName);
    EXPECT_TRUE(numbered.ends_with("c (9999).csv")) << numbered;
}

}  // namespace
}  // namespace corvane::app
