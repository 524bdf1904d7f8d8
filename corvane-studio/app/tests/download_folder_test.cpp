// Where downloads go, and how the folder is made.
#include "download_folder.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "temp_folder.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

TEST(DownloadFolder, TheXdgFolderUnlessItIsNoneOrTheHomeFolder) {
    const fs::path home = "/home/ada";
    struct Case {
        std::optional<fs::path> xdg;
        fs::path expected;
    };
    const Case cases[] = {
        {std::nullopt, "/home/ada/Downloads"},
        {fs::path(""), "/home/ada/Downloads"},
        {fs::path("/home/ada"), "/home/ada/Downloads"},
        {fs::path("/home/ada/"), "/home/ada/Downloads"},  // user-dirs.dirs' "$HOME/"
        {fs::path("/home/ada/."), "/home/ada/Downloads"},
        {fs::path("/home/ada/sub/.."), "/home/ada/Downloads"},
        {fs::path("Downloads"), "/home/ada/Downloads"},  // not absolute
        {fs::path("/home/ada/Incoming"), "/home/ada/Incoming"},
        {fs::path("/home/ada/Incoming/"), "/home/ada/Incoming"},
        {fs::path("/data/downloads"), "/data/downloads"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_download_folder(home, c.xdg), c.expected) << (c.xdg ? c.xdg->string() : "none");
    }
}

TEST(DownloadFolder, TheHomeFolderUnderAnotherNameIsTheHomeFolder) {
    testing::TempFolder temp;
    const fs::path home = temp.path() / "home";
    fs::create_directory(home);
    fs::create_directory_symlink(home, temp.path() / "link");
    EXPECT_EQ(choose_download_folder(home, temp.path() / "link"), home / "Downloads");
}

TEST(DownloadFolder, AMissingFolderIsMadePrivateAnExistingOneIsLeftAsItIs) {
    testing::TempFolder temp;
    const mode_t old_mask = ::umask(0);
    const fs::path made = temp.path() / "Downloads";
    EXPECT_EQ(make_download_folder(made), 0);
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    const fs::path shared = temp.path() / "Shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(0755));
    EXPECT_EQ(make_download_folder(shared), 0);
    EXPECT_EQ(fs::status(shared).permissions(), fs::perms(0755));

    std::ofstream(temp.path() / "file") << "x";
    EXPECT_EQ(make_download_folder(temp.path() / "file"), ENOTDIR);
    EXPECT_EQ(make_download_folder(temp.path() / "missing" / "Downloads"), ENOENT);
}

}  // namespace
}  // namespace corvane::app
