/*
 * Carries one download from a private folder to its final name, working through two open directory
 * descriptors rather than paths, so the steps after create() keep to the same directories even if
 * a path is renamed. create() opens both, the writer fills partial_path(), and finish() moves the
 * file out and then calls discard(). An open private_fd_ means there is still a folder to remove;
 * discard() closes it, which makes later calls harmless.
 */
#include "download_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvane-core/platform/unique_fd.hpp"
#include "download_name.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

std::string os_error(int error_number) { return std::system_category().message(error_number); }

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Moves `from` (in `from_dir`) to `to` (in `to_dir`) unless `to` exists: 0,
// EEXIST, or another error number. File systems without an exclusive rename
// get a hard link and an unlink, which fail on an existing name just the same.
int move_exclusive(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    // EINVAL comes from a file system that does not know the flag, ENOSYS from a kernel without
    // the call. Any other error, EEXIST included, is the final answer.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno;
    (void)::unlinkat(from_dir, from, 0);
    // The file already has its new name here, so a failed unlink does not count as an error;
    // discard() tries the old name again.
    return 0;
}

}  // namespace

quenza::Result<DownloadFile, std::string> DownloadFile::create(const fs::path& folder, std::string name) {
    platform::UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.get() < 0)
        return quenza::make_err(fmt::format("cannot open the download folder: {}", os_error(errno)));
    // mkdtemp replaces the X's in this very buffer, so the folder's real name can be read only
    // after the call.
    std::string private_path = (folder / ".corvane-download-XXXXXX").string();
    if (::mkdtemp(private_path.data()) == nullptr)
        return quenza::make_err(fmt::format("cannot make a folder for the download: {}", os_error(errno)));
    std::string private_name = fs::path(private_path).filename().string();
    // Opened by name under folder_fd with O_NOFOLLOW, so a symbolic link put in the folder's place
    // makes this fail instead of leading elsewhere.
    platform::UniqueFd private_fd(
        ::openat(folder_fd.get(), private_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (private_fd.get() < 0) {
        // Kept because the unlinkat below may overwrite errno before the message is made.
        const int e = errno;
        (void)::unlinkat(folder_fd.get(), private_name.c_str(), AT_REMOVEDIR);
        return quenza::make_err(fmt::format("cannot open the download's folder: {}", os_error(e)));
    }
    return DownloadFile(folder, std::move(private_name), std::move(name), std::move(folder_fd), std::move(private_fd));
}

DownloadFile::DownloadFile(fs::path folder, std::string private_name, std::string name, platform::UniqueFd folder_fd,
                           platform::UniqueFd private_fd)
    : folder_(std::move(folder)),
      private_name_(std::move(private_name)),
      name_(std::move(name)),
      folder_fd_(std::move(folder_fd)),
      private_fd_(std::move(private_fd)) {}

// The source must end up with an empty private_fd_: its destructor also calls discard(), which
// would otherwise delete the folder that this object now owns.
DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      private_name_(std::move(other.private_name_)),
      name_(std::move(other.name_)),
      folder_fd_(std::move(other.folder_fd_)),
      private_fd_(std::move(other.private_fd_)) {}

DownloadFile::~DownloadFile() { discard(); }

fs::path DownloadFile::partial_path() const { return folder_ / private_name_ / name_; }

quenza::Result<fs::path, std::string> DownloadFile::finish() {
    // Reached on a second finish(), or on one after discard().
    if (!private_fd_) return quenza::make_err(std::string("the download's file is gone"));
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW a symbolic link under the expected name is seen as a link, not as
    // its target, and so is refused as no regular file.
    if (::fstatat(private_fd_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        discard();
        return quenza::make_err(std::string("the download wrote no file"));
    }
    for (unsigned n = 0; n <= kMaxCopyNumber; ++n) {
        const std::string candidate = numbered_name(name_, n);
        // The move is itself the test for a free name. Looking first and moving later would leave
        // a gap in which another program could take the name.
        const int e = move_exclusive(private_fd_.get(), name_.c_str(), folder_fd_.get(), candidate.c_str());
        if (e == EEXIST) continue;
        // Any result but EEXIST ends the search. The error number is held in e, so the system
        // calls in discard() cannot change what is reported.
        discard();
        if (e != 0) return quenza::make_err(fmt::format("cannot move it into the download folder: {}", os_error(e)));
        return folder_ / candidate;
    }
    discard();
    return quenza::make_err(fmt::format("no free name for it in the download folder after {} tries", kMaxCopyNumber));
}

void DownloadFile::discard() {
    if (!private_fd_) return;
    // Only what lies in the download's own folder: its names are read first,
    // then removed, without following any link.
    std::vector<std::string> names;
    // closedir closes the descriptor its stream was made from, so the stream gets a duplicate and
    // private_fd_ stays open for the removals below.
    platform::UniqueFd listing(::fcntl(private_fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (listing.get() >= 0) {
        std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listing.get()));
        if (dir) {
            // Released only once fdopendir has succeeded; on failure the descriptor still belongs
            // to listing, which closes it.
            listing.release();  // the listing owns it now
            while (const dirent* entry = ::readdir(dir.get())) {
                const std::string_view n = entry->d_name;
                if (n != "." && n != "..") names.emplace_back(n);
            }
        }
    }
    for (const auto& n : names) {
        // Linux answers EISDIR when unlink meets a directory, which needs AT_REMOVEDIR and goes
        // only if it is empty.
        if (::unlinkat(private_fd_.get(), n.c_str(), 0) != 0 && errno == EISDIR)
            (void)::unlinkat(private_fd_.get(), n.c_str(), AT_REMOVEDIR);
    }
    private_fd_.reset();
    (void)::unlinkat(folder_fd_.get(), private_name_.c_str(), AT_REMOVEDIR);
}

}  // namespace corvane::app
