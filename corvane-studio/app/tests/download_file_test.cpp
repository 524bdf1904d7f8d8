// A download's file on its way into the download folder: never over a file
// of the user's, and nothing left behind.
#include "download_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "temp_folder.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(DownloadFile, TheWriterWritesInAPrivateFolderOfTheDownloadsOwn) {
    testing::TempFolder folder;
    auto file = DownloadFile::create(folder.path(), "report.csv");
    ASSERT_TRUE(file) << file.error();
    const fs::path partial = file->partial_path();
    EXPECT_EQ(partial.filename(), "report.csv");
    EXPECT_EQ(partial.parent_path().parent_path(), folder.path());
    EXPECT_TRUE(partial.parent_path().filename().string().starts_with(".corvane-download-"));
    EXPECT_EQ(fs::status(partial.parent_path()).permissions(), fs::perms::owner_all);
}

TEST(DownloadFile, ACompleteFileTakesTheFirstFreeNameAndReplacesNothing) {
    testing::TempFolder folder;
    write(folder.path() / "report.csv", "the user's report");
    // Taken names, also by a link to nowhere: none of them is followed or replaced.
    fs::create_symlink(folder.path() / "nowhere", folder.path() / "report (1).csv");
    auto file = DownloadFile::create(folder.path(), "report.csv");
    ASSERT_TRUE(file);
    write(file->partial_path(), "id,name\n");
    auto saved = file->finish();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, folder.path() / "report (2).csv");
    EXPECT_EQ(read(*saved), "id,name\n");
    EXPECT_EQ(read(folder.path() / "report.csv"), "the user's report");
    EXPECT_TRUE(fs::is_symlink(folder.path() / "report (1).csv"));
    EXPECT_FALSE(fs::exists(folder.path() / "nowhere"));
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"report.csv", "report (1).csv", "report (2).csv"}));
}

TEST(DownloadFile, AFileThatAppearsUnderTheNameMeanwhileStays) {
    testing::TempFolder folder;
    auto file = DownloadFile::create(folder.path(), "notes.txt");
    ASSERT_TRUE(file);
    write(file->partial_path(), "downloaded");
    write(folder.path() / "notes.txt", "written meanwhile");
    auto saved = file->finish();
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, folder.path() / "notes (1).txt");
    EXPECT_EQ(read(folder.path() / "notes.txt"), "written meanwhile");
}

TEST(DownloadFile, ADiscardedDownloadRemovesOnlyItsOwnFiles) {
    testing::TempFolder folder;
    write(folder.path() / "big.bin", "the user's file");
    {
        auto file = DownloadFile::create(folder.path(), "big.bin");
        ASSERT_TRUE(file);
        write(file->partial_path(), "partial");
        write(file->partial_path().string() + ".wkdownload", "more partial");
        file->discard();
        EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"big.bin"});
    }
    {
        // Going away unfinished is the same as a discard.
        auto file = DownloadFile::create(folder.path(), "big.bin");
        ASSERT_TRUE(file);
        write(file->partial_path(), "partial");
    }
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"big.bin"});
    EXPECT_EQ(read(folder.path() / "big.bin"), "the user's file");
}

TEST(DownloadFile, ADownloadThatWroteNoFileSavesNothing) {
    testing::TempFolder folder;
    auto file = DownloadFile::create(folder.path(), "empty.txt");
    ASSERT_TRUE(file);
    auto saved = file->finish();
    EXPECT_FALSE(saved);
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(DownloadFile, AFolderThatIsNotThereGivesAnError) {
    testing::TempFolder folder;
    auto file = DownloadFile::create(folder.path() / "missing", "x.txt");
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find("download folder"), std::string::npos) << file.error();
}

}  // namespace
}  // namespace corvane::app
