/*
 * Finds the user's home folder and prepares the .corvane folder and its logs folder there. HOME
 * comes first, then the user database; with neither, the path is .corvane under the current
 * folder.
 */
#include "corvane-core/platform/home_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "corvane-core/platform/private_dir.hpp"

namespace corvane::platform {

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);

    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may give -1 for no fixed limit; 16384 is then the start, doubled to 32768 and on
    // while the entry does not fit.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

std::filesystem::path corvane_dir() { return home_dir().value_or(std::filesystem::path(".")) / ".corvane"; }

void prepare_corvane_dir() {
    const auto dir = corvane_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);  // a home folder that does not exist yet
    // The outer folder comes first, as mkdir makes no parents.
    for (const auto& path : {dir, dir / "logs"}) (void)make_private_dir(path, ExistingDir::Tighten);
}

}  // namespace corvane::platform
