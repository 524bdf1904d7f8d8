/*
 * Appends formatted log lines to a file and rotates it by size. Each accepted record is formatted
 * outside the lock, then written, counted and, at the threshold, followed by a rotation under one
 * mutex that guards the descriptor, path and byte count. The functions ending in _locked expect
 * that mutex to be held. A file that cannot be written is reported once on stderr, and the program
 * goes on.
 */
#include "corvane-core/log/file_logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "corvane-core/platform/home_dir.hpp"

namespace corvane::log {
namespace {

int open_append(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes) {
    // write() may take only part: if 60 of 100 bytes went out, the loop goes on with the other 40.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::filesystem::path with_suffix(const std::filesystem::path& path, int n) {
    auto copy = path;
    copy += "." + std::to_string(n);
    return copy;
}

}  // namespace

// Walks the parent folders from the top, so for /a/b/shell.log it looks at /, /a and /a/b, and
// names the first that is not a folder or is a dangling link. The caller passes errno in, since
// the calls here may overwrite it.
std::string why_unwritable(const std::filesystem::path& path, int error) {
    std::filesystem::path prefix;
    for (const auto& part : path.parent_path()) {
        prefix /= part;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0) break;  // missing: the open's own error says it
        if (S_ISLNK(st.st_mode)) {
            if (::stat(prefix.c_str(), &st) == 0) {
                if (S_ISDIR(st.st_mode)) continue;
            } else {
                std::error_code ec;
                const auto target = std::filesystem::read_symlink(prefix, ec);
                return fmt::format("{} is a link to {}, which does not exist", prefix.string(),
                                   ec ? std::string("?") : target.string());
            }
        } else if (S_ISDIR(st.st_mode)) {
            continue;
        }
        return fmt::format("{} is not a folder", prefix.string());
    }
    return std::strerror(error);
}

std::filesystem::path log_file_path() {
    platform::prepare_corvane_dir();
    return platform::corvane_dir() / "logs" / "shell.log";
}

FileLogger::FileLogger(PathSource path_source) : path_source_(std::move(path_source)) {
    std::lock_guard lock(mutex_);
    path_ = path_source_();
    struct stat st {};
    // Bytes from an earlier run count towards the rotation threshold.
    if (::stat(path_.c_str(), &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
    open_locked();
}

FileLogger::~FileLogger() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileLogger::enabled(Level level) const { return level <= Level::Info; }

std::string FileLogger::format_line(const Record& record) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return fmt::format("{} - {} - {} - {}\n", std::string_view(stamp, n), level_name(record.level), record.target,
                       record.message);
}

void FileLogger::log(const Record& record) {
    if (!enabled(record.level)) return;
    const std::string line = format_line(record);
    // One lock for the write, the count and the rotation: lines never mix, and
    // two threads crossing the threshold together rotate once.
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        if (const int error = write_all(fd_, line); error != 0) tell_trouble_locked(error);
    }
    // Counted even with no open file, so the threshold is reached again and rotation retries the
    // open.
    size_ += line.size();
    if (size_ >= kRotateAt) rotate_locked();
}

void FileLogger::open_locked() {
    fd_ = open_append(path_);
    if (fd_ < 0) tell_trouble_locked(errno);
}

void FileLogger::tell_trouble_locked(int error) {
    // exchange() returns the old flag: only the first failure in this logger's life is told.
    if (std::exchange(trouble_told_, true)) return;
    // Not through the log: it is the log that fails.
    const std::string text = fmt::format("corvane-studio: cannot write the shell log {}: {}\n", path_.string(),
                                         why_unwritable(path_, error));
    (void)write_all(STDERR_FILENO, text);
}

void FileLogger::rotate_locked() {
    path_ = path_source_();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Highest number first, so each name is free before it is needed: with 3 kept copies, .2
    // becomes .3, then .1 becomes .2, and the old .3 is overwritten.
    for (int n = kKeptCopies - 1; n >= 1; --n) {
        const auto from = with_suffix(path_, n);
        if (::access(from.c_str(), F_OK) == 0) ::rename(from.c_str(), with_suffix(path_, n + 1).c_str());
    }
    ::rename(path_.c_str(), with_suffix(path_, 1).c_str());
    open_locked();
    size_ = 0;
}

// Lines go straight to write() with no buffer here, so taking the lock just waits out a line in
// progress.
void FileLogger::flush() { std::lock_guard lock(mutex_); }

std::uint64_t FileLogger::counted_bytes() const {
    std::lock_guard lock(mutex_);
    return size_;
}

void install_file_logger() {
    auto logger = std::make_unique<FileLogger>();
    if (auto installed = set_logger(std::move(logger)); !installed) {
        std::fprintf(stderr, "Failed to set logger: %s\n", installed.error().c_str());
        return;
    }
    set_max_level(Level::Info);
    info(target::kLogging, "Shell logging initialized ({})", log_file_path().string());
}

}  // namespace corvane::log
