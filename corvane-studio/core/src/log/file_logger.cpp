#include "corvane-core/log/file_logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "corvane-core/platform/home_dir.hpp"

namespace corvane::log {
namespace {

int open_append(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::filesystem::path with_suffix(const std::filesystem::path& path, int n) {
    auto copy = path;
    copy += "." + std::to_string(n);
    return copy;
}

}  // namespace

std::filesystem::path log_file_path() {
    platform::prepare_corvane_dir();
    return platform::corvane_dir() / "logs" / "shell.log";
}

FileLogger::FileLogger(PathSource path_source) : path_source_(std::move(path_source)) {
    const auto path = path_source_();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
    fd_ = open_append(path);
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
    if (fd_ >= 0) write_all(fd_, line);
    size_ += line.size();
    if (size_ >= kRotateAt) rotate_locked();
}

void FileLogger::rotate_locked() {
    const auto path = path_source_();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    for (int n = kKeptCopies - 1; n >= 1; --n) {
        const auto from = with_suffix(path, n);
        if (::access(from.c_str(), F_OK) == 0) ::rename(from.c_str(), with_suffix(path, n + 1).c_str());
    }
    ::rename(path.c_str(), with_suffix(path, 1).c_str());
    fd_ = open_append(path);
    size_ = 0;
}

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
