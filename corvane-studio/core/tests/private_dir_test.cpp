/*
 * Puts real folders and files in a temporary directory, calls make_private_dir on them, and
 * compares the error number it returns and the mode that stat then reports. Each row of the table
 * gets a directory of its own, so no row sees what another left. The umask belongs to the whole
 * process, so the old one is put back after the loop.
 */
#include "corvane-core/platform/private_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>

#include "test_support.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;

enum class Before : std::uint8_t { Missing, WideFolder, File };

struct Case {
    std::string name;
    Before before;
    ExistingDir existing;
    int error;                     // what make_private_dir gives
    std::optional<unsigned> mode;  // the folder's mode after; none: no folder there
};

// Under umask 0: a folder made with the process's default mode would be open to all.
TEST(MakePrivateDir, CreatesOrKeepsOrTightensAFolder) {
    const Case cases[] = {
        {"a missing folder is created 0700", Before::Missing, ExistingDir::Keep, 0, 0700u},
        {"a wide folder is kept as it is", Before::WideFolder, ExistingDir::Keep, 0, 0755u},
        {"a wide folder is tightened to 0700", Before::WideFolder, ExistingDir::Tighten, 0, 0700u},
        {"a file in its place is no folder", Before::File, ExistingDir::Tighten, ENOTDIR, std::nullopt},
    };
    const mode_t old_umask = ::umask(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path() / "private";
        if (c.before == Before::WideFolder) {
            fs::create_directory(path);
            // Under umask 0 create_directory leaves 0777, so 0755 is set by hand: the Keep row
            // expects exactly that back.
            fs::permissions(path, static_cast<fs::perms>(0755));
        }
        if (c.before == Before::File) std::ofstream(path) << "not a folder";
        EXPECT_EQ(make_private_dir(path, c.existing), c.error);
        struct stat st {};
        const bool folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        // The mask drops the file type, so 040700 becomes 0700, yet a stray setuid, setgid or
        // sticky bit would still show.
        EXPECT_EQ(folder ? std::optional<unsigned>(st.st_mode & 07777) : std::nullopt, c.mode);
    }
    ::umask(old_umask);
}

TEST(MakePrivateDir, AMissingParentIsAnError) {
    TempDir dir;
    EXPECT_EQ(make_private_dir(dir.path() / "missing" / "private", ExistingDir::Keep), ENOENT);
}

}  // namespace
}  // namespace corvane::platform
