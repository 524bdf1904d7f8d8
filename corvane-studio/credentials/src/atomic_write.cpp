/*
 * Reads and replaces whole files that can hold secrets, and makes the folders above them. A write
 * goes to a temporary file beside the target, is synced and then renamed over it, so a reader
 * finds either the old content or the new. The read side wipes the buffers it gives up. System
 * call failures come back as text made by io_error_text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <sodium.h>

#include "corvane-core/log/log.hpp"
#include "corvane-core/platform/private_dir.hpp"
#include "corvane-credentials/file_io.hpp"

namespace corvane::credentials {
namespace {

namespace fs = std::filesystem;
using corvane::log::target::kKeychain;

// Checks that each lead byte has the right number of continuation bytes after it. In "é.json" the
// lead byte C3 sets n to 1, A9 passes the mask test and i moves on by 2. An empty name passes, so
// temp_path_for tests for that itself.
bool valid_utf8_name(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        if (c < 0x80) n = 0;
        else if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if ((c & 0xF0) == 0xE0) n = 2;
        else if (c >= 0xF0 && c <= 0xF4) n = 3;
        else return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n + 1;
    }
    return true;
}

// One write call may take just a part: with 4 of 10 bytes written, the next call starts at offset
// 4 with 6 left. error_number is touched on failure alone, so the caller must start it at 0.
void write_all(int fd, std::string_view bytes, int& error_number) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_number = errno;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string io_error_text(int error_number) {
    return fmt::format("{} (os error {})", std::system_category().message(error_number), error_number);
}

// Goes from the top down, so /a/b asks for /, /a and /a/b in turn and a parent exists before its
// child. The first failure ends the walk; levels made before it stay.
quenza::Result<void, std::string> create_private_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    fs::path current;
    for (const fs::path& part : dir) {
        current /= part;
        if (const int e = platform::make_private_dir(current, platform::ExistingDir::Keep); e != 0) {
            return quenza::make_err(io_error_text(e));
        }
    }
    return {};
}

// Target /a/x.json with stamp 12 gives /a/x.json.12.tmp. Staying in the target's folder lets the
// later rename work within one file system.
fs::path temp_path_for(const fs::path& target, std::int64_t nanos_since_epoch) {
    std::string name = target.filename().string();
    if (name.empty() || !valid_utf8_name(name)) name = "creds";
    const std::int64_t stamp = nanos_since_epoch < 0 ? 0 : nanos_since_epoch;
    return target.parent_path() / fmt::format("{}.{}.tmp", name, stamp);
}

quenza::Result<void, std::string> atomic_write(const fs::path& path, std::string_view bytes) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const fs::path temp = temp_path_for(path, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());

    // 0600 from the start; an old file of the same name keeps its mode on
    // truncation, so the mode is set again on the open handle.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        // The text is built before close and unlink, since either may change errno.
        const std::string text = io_error_text(errno);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
        }
        log::error(kKeychain, "Failed to create temp file: {}", text);
        return quenza::make_err(text);
    }
    int error_number = 0;
    write_all(fd, bytes, error_number);
    if (error_number != 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        const std::string text = io_error_text(error_number);
        log::error(kKeychain, "Failed to write temp file: {}", text);
        return quenza::make_err(text);
    }
    // Syncing before the rename keeps the target name from pointing at content that has not
    // reached the disk.
    if (::fsync(fd) != 0) {
        const std::string text = io_error_text(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return quenza::make_err(text);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string text = io_error_text(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        log::error(kKeychain, "Failed to rename temp file: {}", text);
        return quenza::make_err(text);
    }
    ::close(fd);
    // The rename itself reaches the disk with the folder.
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new content is already in place here, so a folder that cannot be opened or synced does
    // not turn the write into a failure.
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

quenza::Result<std::string, std::string> read_whole_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return quenza::make_err(io_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error_number = errno;
        ::close(fd);
        return quenza::make_err(io_error_text(error_number));
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error_number = errno;
            ::close(fd);
            wipe(text);
            sodium_memzero(chunk, sizeof chunk);
            return quenza::make_err(io_error_text(error_number));
        }
        if (n == 0) break;
        // The size from fstat is a first guess. A plain append past the capacity would free the
        // old buffer with its content still in it, so growth is done by hand: 100 bytes held and
        // 50 more read reserve 300.
        if (text.size() + static_cast<std::size_t>(n) > text.capacity()) {
            // The file grew while being read: move to a larger buffer and wipe the old one.
            std::string larger;
            larger.reserve((text.size() + static_cast<std::size_t>(n)) * 2);
            larger.assign(text);
            wipe(text);
            text.swap(larger);
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    sodium_memzero(chunk, sizeof chunk);
    return text;
}

}  // namespace corvane::credentials
