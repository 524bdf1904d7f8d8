// The names downloads are saved under.
#include "download_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>

#include "corvane-ipc/percent.hpp"

namespace corvane::app {
namespace {

// A name keeps every part that the file system allows.
TEST(DownloadName, NamesKeepEveryPartTheFileSystemAllows) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.csv", "report.csv"},
        {".env", ".env"},
        {".bash_aliases", ".bash_aliases"},
        {"notes ", "notes "},
        {"  spaced name.txt  ", "  spaced name.txt  "},
        {"trailing dot.", "trailing dot."},
        {"...", "..."},
        {"a..b", "a..b"},
        {"a?b:c\"d*e\\f<g>h|i~j%41.txt", "a?b:c\"d*e\\f<g>h|i~j%41.txt"},
        {"..\\..\\windows.ini", "..\\..\\windows.ini"},
        {"x+y=z;w,v@u!t$s&r'q(p)o[n]m{l}k#.txt", "x+y=z;w,v@u!t$s&r'q(p)o[n]m{l}k#.txt"},
        {"Übersicht (final) 😀.pdf", "Übersicht (final) 😀.pdf"},
        {"-rf", "-rf"},
        // Characters that only shape how a name is shown: a no-break space, a
        // zero-width space, a zero-width joiner, right-to-left marks.
        {"a\u00a0b\u200bc\u200dd\u200fe\u061c.txt", "a\u00a0b\u200bc\u200dd\u200fe\u061c.txt"},
    };
    for (const auto& [suggested, expected] : cases) EXPECT_EQ(plain_file_name(suggested), expected) << suggested;
}

// What a file name cannot hold, or should not, is written as '_'; what names
// no file becomes "download".
TEST(DownloadName, WhatANameCannotHoldIsWrittenAsUnderscore) {
    const std::pair<std::string, std::string> cases[] = {
        // '/': the name stays one name, whole.
        {"Q1/Q2 summary.csv", "Q1_Q2 summary.csv"},
        {"../../escape.txt", ".._.._escape.txt"},
        {"/etc/passwd", "_etc_passwd"},
        {"folder/", "folder_"},
        {"/", "_"},
        // Control characters, C0 and C1.
        {"line\nbreak\t.txt", "line_break_.txt"},
        {"cr\r\nlf.csv", "cr__lf.csv"},
        {"bell\x07"
         "del\x7f.txt",
         "bell_del_.txt"},
        {std::string("nul\0byte.txt", 12), "nul_byte.txt"},
        {"next\u0085line\u009f.txt", "next_line_.txt"},
        {"esc\x1b[31mred.txt", "esc_[31mred.txt"},
        // Characters that turn the order a name is shown in.
        {"invoice\u202Efdp.exe", "invoice_fdp.exe"},
        {"a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069.txt", "a_b_c_d_e_f_g_h_.txt"},
        // Bytes that are no part of a UTF-8 character, each.
        {"\xff.txt", "_.txt"},
        {"latin\xe9.txt", "latin_.txt"},
        {"overlong\xc0\xaf.txt", "overlong__.txt"},
        {"surrogate\xed\xa0\x80.txt", "surrogate___.txt"},
        {"beyond\xf4\x90\x80\x80.txt", "beyond____.txt"},
        {"cut short\xe2\x82", "cut short__"},
        // Names of no file.
        {"", "download"},
        {".", "download"},
        {"..", "download"},
    };
    for (const auto& [suggested, expected] : cases) EXPECT_EQ(plain_file_name(suggested), expected) << suggested;
}

// The name of an app's link as the shell's script writes it for WebKit:
// the mark, then each byte but A-Z, a-z, 0-9, '-' and '_' as %XX.
bool passed_on_by_webkit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
}

std::string written_by_the_script(std::string_view name) {
    std::string out(kLinkNameMark);
    ipc::percent::append_encoded(out, name, passed_on_by_webkit);
    return out;
}

TEST(DownloadName, LinkNamesAreReadBack) {
    const std::string names[] = {
        "Q1/Q2 summary.csv",
        ".env",
        "notes ",
        "a?b:c\"d*e\\f<g>h|i~j%41.txt",
        "line\nbreak.csv",
        "Übersicht 😀.md",
        std::string(kLinkNameMark) + "%41",
        std::string(300, 'x') + ".csv",
    };
    for (const std::string& name : names) EXPECT_EQ(link_name(written_by_the_script(name)), name) << name;
    // What WebKit adds after the written name, from its first '.' on, is none of the link's.
    EXPECT_EQ(link_name(written_by_the_script("notes") + ".csv"), "notes");
    EXPECT_EQ(link_name(written_by_the_script("a.b") + ".txt.x"), "a.b");
    EXPECT_EQ(link_name(std::string(kLinkNameMark) + "100%25%zz%4"), "100%%zz%4");
    EXPECT_EQ(link_name(kLinkNameMark), "");
    // Any other name is none of the script's.
    for (const char* other : {"report.csv", "corvane-link-name", "Corvane-link-name_x", " corvane-link-name_x", ""})
        EXPECT_FALSE(link_name(other)) << other;
}

// WebKit adds to a name without a dot the extension of its content's type;
// so does the shell, to the name it reads past WebKit, and to no other.
TEST(DownloadName, ANameWithoutADotGetsTheExtensionWebKitAdds) {
    const std::tuple<const char*, std::string, const char*> cases[] = {
        {"notes", written_by_the_script("notes") + ".csv", "notes.csv"},
        {"notes ", written_by_the_script("notes ") + ".csv", "notes .csv"},
        {"notes", written_by_the_script("notes"), "notes"},
        {"notes.", written_by_the_script("notes.") + ".csv", "notes."},
        {".env", written_by_the_script(".env") + ".csv", ".env"},
        {"Q1/Q2 summary", "Q2 summary.csv", "Q1/Q2 summary.csv"},  // an attachment's: WebKit cut it
        {"report.pdf", "report.pdf", "report.pdf"},
    };
    for (const auto& [given, suggested, expected] : cases)
        EXPECT_EQ(with_added_extension(given, suggested), expected) << given << " " << suggested;
}

// The name an address gives, for an attachment that names none.
TEST(DownloadName, TheNameOfAnAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8080/files/report.pdf", "report.pdf"},
        {"https://example.com/files/report.pdf?version=2&name=x.txt#page=3", "report.pdf"},
        {"HTTPS://example.com/%C3%9Cbersicht%20Q1%2FQ2.csv", "\u00dcbersicht Q1/Q2.csv"},
        {"http://example.com/files/", ""},
        {"http://example.com/", ""},
        {"http://example.com", ""},
        {"http://example.com?name=x.txt", ""},
        {"blob:http://example.com/6f1c0a52-0d1e-4b7e-9a55-0c3b1e2f4a10", ""},
        {"data:text/plain,x.txt", ""},
        {"corvane://localhost/export.csv", ""},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(address_name(url), name) << url;
    // It is a name like any other: what no file name can hold is written as '_'.
    EXPECT_EQ(plain_file_name(address_name("http://example.com/Q1%2FQ2%00.csv")), "Q1_Q2_.csv");
}

// WebKit writes NAME.wkdownload until the download is complete: a name
// longer than kMaxDownloadName would make that file's name too long, and the
// download would fail with nothing kept.
TEST(DownloadName, LongNamesLeaveRoomForThePartialFile) {
    EXPECT_EQ(kMaxDownloadName + kPartialSuffix.size(), kMaxFileName);
    EXPECT_EQ(kMaxDownloadName, 244u);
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

    // A name that is nearly all extension loses its end instead: there is no
    // room for a character of its stem before the extension.
    const std::string dotted = plain_file_name("x." + std::string(400, 'e'));
    EXPECT_EQ(dotted, "x." + std::string(242, 'e'));
    const std::string no_room = plain_file_name("é." + std::string(242, 'e'));  // 245 bytes
    EXPECT_EQ(no_room, "é." + std::string(241, 'e'));

    // What is written as '_' counts as one byte; the cut comes after it.
    EXPECT_EQ(plain_file_name(std::string(300, '/') + ".csv"), std::string(240, '_') + ".csv");
}

TEST(DownloadName, Extensions) {
    const std::pair<const char*, const char*> cases[] = {
        {"report.csv", ".csv"},
        {"archive.tar.gz", ".gz"},
        {"notes", ""},
        {".env", ""},
        {".env.local", ".local"},
        {"notes.", ""},
        {"...", ""},
        {"..x", ""},
        {". .x", ".x"},
        {"a..b", ".b"},
        {"v2.5 final", ".5 final"},
    };
    for (const auto& [name, extension] : cases) EXPECT_EQ(extension_of(name), extension) << name;
}

TEST(DownloadName, NumberedNames) {
    const std::tuple<const char*, unsigned, const char*> cases[] = {
        {"report.csv", 0, "report.csv"},
        {"report.csv", 1, "report (1).csv"},
        {"report.csv", 12, "report (12).csv"},
        {"notes", 2, "notes (2)"},
        {"notes ", 2, "notes  (2)"},
        {"archive.tar.gz", 1, "archive.tar (1).gz"},
        {".env", 3, ".env (3)"},
        {".env.local", 1, ".env (1).local"},
        {"...", 1, "... (1)"},
        {"notes.", 1, "notes. (1)"},
        {"download", 9999, "download (9999)"},
    };
    for (const auto& [name, n, expected] : cases) EXPECT_EQ(numbered_name(name, n), expected) << name << " " << n;
}

// A copy beside a file of the same name keeps the whole name: the number
// goes into the room the partial file's suffix needed. The longest name a
// copy can have is 244 + " (9999)": 251 bytes.
TEST(DownloadName, NumberedNamesKeepTheWholeName) {
    EXPECT_EQ(kMaxNumberedName, 251u);
    EXPECT_LE(kMaxNumberedName, kMaxFileName);
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "é";
    const std::string longest[] = {
        plain_file_name(std::string(400, 'b') + ".csv"), plain_file_name(std::string(400, 'b')),
        plain_file_name("x." + std::string(400, 'e')),   plain_file_name(accents + ".md"),
        plain_file_name(std::string(400, '.')),
    };
    for (const std::string& name : longest) {
        ASSERT_LE(name.size(), kMaxDownloadName) << name;
        const std::string_view extension = extension_of(name);
        const std::string stem = name.substr(0, name.size() - extension.size());
        EXPECT_EQ(numbered_name(name, 1), stem + " (1)" + std::string(extension)) << name;
        const std::string last = numbered_name(name, kMaxCopyNumber);
        EXPECT_EQ(last, stem + " (9999)" + std::string(extension)) << name;
        EXPECT_LE(last.size(), kMaxNumberedName) << name;
    }
    EXPECT_EQ(numbered_name(longest[0], 1).size(), 248u);
    EXPECT_EQ(numbered_name(longest[0], kMaxCopyNumber).size(), kMaxNumberedName);
}

}  // namespace
}  // namespace corvane::app
