/*
 * Appends pages to a temporary file and copies ranges of it to another descriptor. The end of the
 * data is size_, not the descriptor's position: append() writes from there and advances it only
 * after the last page is written, while forget_from() moves it back. copy_to() reads at explicit
 * offsets, so it leaves the position of fd_ alone; it tries an in-kernel copy first and finishes
 * through a buffer.
 */
#include "parquet/spill_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "quenza-sink/file_sink.hpp"

namespace quenza::sink::parquet {
namespace {

// A single write may take only part of the data, so the loop goes on from the first unwritten
// byte. On an error, the bytes already written stay in the file.
Result<void, std::string> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_err(os_error_text(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Result<SpillFile, std::string> SpillFile::create(const std::filesystem::path& dir) {
    // O_EXCL is left out here: combined with O_TMPFILE it would forbid linking the file into place
    // later.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd >= 0) return SpillFile(fd, true);
    // File systems without unnamed files: a named one, unlinked at once.
    unsigned char rnd[6] = {};
    if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) std::memset(rnd, 0, sizeof rnd);
    std::string name = ".quenza-parquet-spill-";
    for (unsigned char b : rnd) name += fmt::format("{:02x}", b);
    const std::filesystem::path path = dir / name;
    // With O_EXCL a name that already exists fails the open instead of sharing another file's
    // contents.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return make_err(os_error_text(errno));
    ::unlink(path.c_str());
    return SpillFile(fd, false);
}

SpillFile::~SpillFile() {
    // A moved-from object holds -1 and closes nothing.
    if (fd_ >= 0) ::close(fd_);
}

void SpillFile::forget_from(std::uint64_t size) noexcept {
    // Set before truncating, so the next append starts at the cut even when ftruncate() fails.
    size_ = size;
    // A file that keeps bytes past its end must never become the output.
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) linkable_ = false;
}

Result<std::uint64_t, std::string> SpillFile::append(const std::vector<std::string_view>& pages) {
    const std::uint64_t start = size_;
    // A failed append leaves size_ alone, so the next one overwrites its remains.
    if (::lseek(fd_, static_cast<off_t>(start), SEEK_SET) < 0) return make_err(os_error_text(errno));
    std::uint64_t end = start;
    for (std::string_view page : pages) {
        auto written = write_all(fd_, page.data(), page.size());
        if (!written) return make_err(std::move(written).error());
        end += page.size();
    }
    size_ = end;
    return start;
}

Result<void, std::string> SpillFile::copy_to(int out_fd, std::uint64_t offset, std::uint64_t length) const {
    // The kernel copy advances in_offset by what it copied, and length shrinks to match, so the
    // buffered loop resumes exactly where it stopped.
    auto in_offset = static_cast<off_t>(offset);
    while (length > 0) {
        ssize_t n = ::copy_file_range(fd_, &in_offset, out_fd, nullptr, length, 0);
        if (n > 0) {
            length -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // These four errors mean that this pair of files cannot be copied in the kernel; others,
        // such as a full disk, are returned.
        if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return make_err(os_error_text(errno));
        break;  // no in-kernel copy here (or an unexpected end): copy through a buffer
    }
    std::string buffer(length > 0 ? std::size_t{1} << 20 : 0, '\0');
    while (length > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        ssize_t n = ::pread(fd_, buffer.data(), want, in_offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_err(os_error_text(errno));
        }
        // Without this check, a range reaching past the end of the file would loop forever.
        if (n == 0) return make_err(std::string("temporary row-group file ended early"));
        auto written = write_all(out_fd, buffer.data(), static_cast<std::size_t>(n));
        if (!written) return written;
        in_offset += n;
        length -= static_cast<std::uint64_t>(n);
    }
    return {};
}

}  // namespace quenza::sink::parquet
