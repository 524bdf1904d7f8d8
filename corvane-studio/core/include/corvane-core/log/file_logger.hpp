#pragma once
// The shell log: `shell.log` in `.corvane/logs`, one line per record at INFO
// or more severe, "{time} - {LEVEL} - {target} - {message}". Once the counted
// bytes reach 5 MiB the file moves aside to `shell.log.1` (older copies shift
// up to `.5`, the oldest is dropped) and a new file starts.
//
// Any thread may log; a line is written whole with one write call under the
// logger's lock, unbuffered, so it is in the file when log() returns. A line
// that cannot be written is lost; the first time the file cannot be opened or
// written, the logger says why on standard error, once, and goes on.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "corvane-core/log/log.hpp"

namespace corvane::log {

//! `.corvane/logs/shell.log` under the home folder (or under "." without
//! one); creates the two folders when missing and ignores a failure to.
std::filesystem::path log_file_path();

class FileLogger final : public Logger {
public:
    static constexpr std::uint64_t kRotateAt = 5ull * 1024 * 1024;
    static constexpr int kKeptCopies = 5;

    using PathSource = std::function<std::filesystem::path()>;

    //! Opens the file that `path_source` names for appending; counting starts
    //! at its current length. The path is asked for again at each rotation.
    explicit FileLogger(PathSource path_source = log_file_path);
    ~FileLogger() override;
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    bool enabled(Level level) const override;
    void log(const Record& record) override;
    void flush() override;

    //! Bytes counted since the current file started.
    std::uint64_t counted_bytes() const;

    //! The line of one record, newline included, stamped with the local time now.
    static std::string format_line(const Record& record);

private:
    void open_locked();
    void rotate_locked();
    //! Says why `path_` cannot be written (errno `error`), unless it was said before.
    void tell_trouble_locked(int error);

    PathSource path_source_;
    mutable std::mutex mutex_;
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    bool trouble_told_ = false;
};

//! Why a file at `path` cannot be opened, when the open failed with errno
//! `error`: the first folder on its way that is a link to nowhere ("… is a
//! link to …, which does not exist") or no folder ("… is not a folder"), else
//! the system's text for `error`.
std::string why_unwritable(const std::filesystem::path& path, int error);

//! Installs a FileLogger on log_file_path() as the process-wide logger at
//! INFO. When a logger is installed already, writes "Failed to set logger: {}"
//! to standard error and leaves the installed one in place.
void install_file_logger();

}  // namespace corvane::log
