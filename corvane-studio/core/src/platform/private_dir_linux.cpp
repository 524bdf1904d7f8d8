/*
 * Creates a folder open to its owner alone, or accepts one already there, and returns 0 or an
 * errno value.
 */
#include "corvane-core/platform/private_dir.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace corvane::platform {

int make_private_dir(const std::filesystem::path& path, ExistingDir existing) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        (void)::chmod(path.c_str(), 0700);  // a umask cannot widen it, but keep it exact
        return 0;
    }
    if (errno != EEXIST) return errno;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ENOTDIR;
    // The mask takes in the setuid, setgid and sticky bits, so 01700 is reset as well as 0755.
    if (existing == ExistingDir::Tighten && (st.st_mode & 07777) != 0700) (void)::chmod(path.c_str(), 0700);
    return 0;
}

}  // namespace corvane::platform
