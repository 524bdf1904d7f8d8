/*
 * Holds what file-writing sinks share: preparing the output directory, building file names that
 * stay inside it, and files that appear under their final name only when committed. An AtomicFile
 * starts without a name where the system allows it, or else under a hidden temporary name beside
 * the target. Between batches suspend() may close its descriptor and the next write() reopens it.
 * commit() renames it into place, and a file destroyed uncommitted leaves nothing under the target
 * name. A process-wide count of unnamed files decides when suspend() must give one a name.
 */
#include "quenza-sink/file_sink.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include <fmt/format.h>

#include "quenza-model/log.hpp"

namespace quenza::sink {

namespace fs = std::filesystem;

FileSink::FileSink(fs::path output_dir, SinkConfig config, FileSinkKind kind)
    : output_dir_(std::move(output_dir)), config_(std::move(config)), kind_(kind) {}

namespace {

// An empty output directory names the working directory (file names are joined to it
// unchanged), which exists already; the file system refuses to create an empty path.
const fs::path& directory_to_create(const fs::path& output_dir) {
    // Static, because the function returns a reference to it.
    static const fs::path working_directory(".");
    return output_dir.empty() ? working_directory : output_dir;
}

}  // namespace

VoidResult FileSink::initialize() {
    std::error_code ec;
    const fs::path& dir = directory_to_create(output_dir_);
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        // The path exists but is something other than a directory; without this the message would
        // carry error number 0.
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return make_err(SinkError::file_error("Failed to create output directory: " + os_error_text(ec.value())));
    }
    log::info(kind_.target, "{} output directory: {}", kind_.word, output_dir_.string());
    return {};
}

VoidResult FileSink::test_connection() {
    std::error_code ec;
    const fs::path& dir = directory_to_create(output_dir_);
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return make_err(SinkError::file_error("Cannot create output directory: " + os_error_text(ec.value())));
    }
    // Joined to the original path: an empty one gives ".write_test", which lies in the working
    // directory too.
    const fs::path probe = output_dir_ / ".write_test";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return make_err(SinkError::file_error("Cannot write to output directory: " + os_error_text(errno)));
    bool written = ::write(fd, "test", 4) == 4;
    // Saved at once, since close() may overwrite errno.
    int write_errno = errno;
    ::close(fd);
    if (!written)
        return make_err(SinkError::file_error("Cannot write to output directory: " + os_error_text(write_errno)));
    fs::remove(probe, ec);  // a probe that cannot be removed is no failure
    return {};
}

Result<fs::path, SinkError> FileSink::build_output_path(std::string_view entity_name,
                                                        std::string_view extension) const {
    // The entity name is inserted whole; it must not point into another directory.
    const bool names_entity =
        !config_.file_name_pattern || config_.file_name_pattern->find("{entity}") != std::string::npos;
    if (names_entity && entity_name.find_first_of("/\\") != std::string_view::npos)
        return make_err(SinkError::file_error(
            fmt::format("Invalid entity name '{}': a file name cannot contain a path separator", entity_name)));
    std::string timestamp;
    // The clock is read only for a pattern; the plain "{entity}.{extension}" name has no use for
    // it.
    if (config_.file_name_pattern) timestamp = format_file_timestamp(std::chrono::system_clock::now());
    return join_inside(output_dir_, entity_file_name(config_, entity_name, extension, timestamp));
}

std::string entity_file_name(const SinkConfig& config, std::string_view entity_name, std::string_view extension,
                             std::string_view timestamp) {
    // With a pattern the extension is ignored, so the pattern has to bring its own:
    // "{entity}_{timestamp}.csv" and "users" give "users_20240305_070809.csv". Without one,
    // "users" and "csv" give "users.csv".
    if (config.file_name_pattern) {
        std::string name = replace_all(*config.file_name_pattern, "{entity}", entity_name);
        return replace_all(name, "{timestamp}", timestamp);
    }
    std::string name;
    name.reserve(entity_name.size() + 1 + extension.size());
    name.append(entity_name);
    name.push_back('.');
    name.append(extension);
    return name;
}

std::string format_file_timestamp(std::chrono::system_clock::time_point time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    // The time is UTC, so names do not depend on the machine's time zone. They resolve to a
    // second: 07:08:09 on 5 March 2024 is "20240305_070809".
    gmtime_r(&t, &tm);
    char buf[32];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return std::string(buf, n);
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    // An empty `from` would be found at every position without moving `pos` on, and the loop would
    // not end.
    if (from.empty()) return std::string(text);
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        // The search goes on after the match in the source text, so inserted text is not searched
        // again: "aaa" with "aa" replaced by "b" gives "ba".
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

Result<fs::path, SinkError> join_inside(const fs::path& dir, std::string_view file_name) {
    // System calls end a path at the first NUL, so the file created would have a shorter name than
    // the one checked here.
    if (file_name.find('\0') != std::string_view::npos)
        return make_err(SinkError::file_error("Invalid file name: it contains a NUL byte"));
    if (file_name.empty()) return make_err(SinkError::file_error("Invalid file name: it is empty"));
    fs::path name{std::string(file_name)};
    // Joining an absolute path with operator/ discards the directory on the left.
    if (name.is_absolute() || name.has_root_name() || name.has_root_directory() || file_name.front() == '\\')
        return make_err(SinkError::file_error(
            fmt::format("Invalid file name '{}': it must be relative to the output directory", file_name)));
    // ".." anywhere, also written with backslashes, could climb out of the directory.
    std::size_t start = 0;
    while (start <= file_name.size()) {
        std::size_t end = file_name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = file_name.size();
        // Only a whole component counts: "a/../b" is refused, "a..b" is allowed.
        if (file_name.substr(start, end - start) == "..")
            return make_err(SinkError::file_error(
                fmt::format("Invalid file name '{}': it must not contain a '..' component", file_name)));
        start = end + 1;
    }
    return dir / name;
}

std::string os_error_text(int errnum) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, errnum);
}

// ---- AtomicFile -----------------------------------------------------------

namespace {
// A failed system call as an error: the system's text after `prefix`, and the number.
SinkError os_failure(SinkError::Kind kind, std::string_view prefix, int errnum) {
    return SinkError{kind, std::string(prefix) + os_error_text(errnum), errnum};
}

// Unnamed files keep their descriptor between batches, since closing it would lose the
// file. Past a quarter of the process's descriptor limit at once (a run with very many
// entities), a suspended file gets a hidden name and lets its descriptor go, so the
// process keeps room for its connections and for the other files.
std::atomic<long> g_unnamed_held{0};

long unnamed_budget() {
    rlimit limit{};
    // No limit, or one that cannot be read, falls back to 256, the same as a limit of 1024 gives.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 256;
    return static_cast<long>(limit.rlim_cur / 4);
}

// Unnamed files are put in place through their /proc entry, which needs no privilege
// (linkat with AT_EMPTY_PATH does).
bool proc_fd_available() {
    // Checked once per process; later calls reuse the answer.
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

fs::path proc_fd_path(int fd) { return fs::path(fmt::format("/proc/self/fd/{}", fd)); }

// ".{name}.tmp-{random}" beside the target.
fs::path hidden_temp_name(const fs::path& target) {
    unsigned char rnd[6];
    // Without random bytes the suffix is all zeros. A clash is then an error and not an overwrite,
    // since both O_EXCL and linkat refuse an existing name.
    if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) std::memset(rnd, 0, sizeof rnd);
    std::string suffix;
    for (unsigned char b : rnd) suffix += fmt::format("{:02x}", b);
    // The temporary name must fit the file system's name limit wherever the target's does:
    // a long target name is shortened in it (the random part keeps it unique).
    constexpr std::size_t kNameMax = 255;
    std::string name = target.filename().string();
    // Six random bytes make 12 hex digits, leaving 255 - 18 = 237 bytes for the target's name.
    const std::size_t room = kNameMax - (1 + 5 + suffix.size());  // ".", ".tmp-", suffix
    if (name.size() > room) name.resize(room);
    return target.parent_path() / ("." + name + ".tmp-" + suffix);
}

// Errors that open() gives for O_TMPFILE where the kernel or file system lacks it. create() then
// falls back to a named file; other errors are reported.
bool unnamed_unsupported(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

}  // namespace

AtomicFile::AtomicFile(fs::path target, fs::path temp, int fd, bool named)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), named_(named) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(other.fd_),
      named_(other.named_),
      committed_(other.committed_) {
    // The source is left with no descriptor and marked committed, so its destructor neither closes
    // nor removes what now belongs to this object. The count of unnamed files stays as it is.
    other.fd_ = -1;
    other.committed_ = true;
}

AtomicFile::~AtomicFile() {
    // Closing is enough to discard an unnamed file; a named one that was not committed has to be
    // removed as well.
    close_descriptor();
    if (named_ && !committed_ && !temp_.empty()) {
        std::error_code ec;
        fs::remove(temp_, ec);
    }
}

void AtomicFile::close_descriptor() noexcept {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    // Named files are not in the count: give_name() has already taken them out, or they never
    // entered it.
    if (!named_) g_unnamed_held.fetch_sub(1, std::memory_order_relaxed);
}

Result<AtomicFile, SinkError> AtomicFile::create(const fs::path& target) {
    if (proc_fd_available()) {
        const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        // Opened in the target's own directory, because neither linkat nor rename can cross file
        // systems.
        const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            g_unnamed_held.fetch_add(1, std::memory_order_relaxed);
            return AtomicFile(target, proc_fd_path(fd), fd, false);
        }
        if (!unnamed_unsupported(errno))
            return make_err(os_failure(SinkError::Kind::FileError, "Failed to create file: ", errno));
    }
    fs::path temp = hidden_temp_name(target);
    // O_EXCL makes an existing file of that name an error instead of writing into it.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return make_err(os_failure(SinkError::Kind::FileError, "Failed to create file: ", errno));
    return AtomicFile(target, std::move(temp), fd, true);
}

// Takes over ownership of `fd`, which the returned object will close. The file must be on the
// target's file system, or giving it a name fails.
AtomicFile AtomicFile::adopt_unnamed(const fs::path& target, int fd) {
    g_unnamed_held.fetch_add(1, std::memory_order_relaxed);
    return AtomicFile(target, proc_fd_path(fd), fd, false);
}

bool AtomicFile::can_adopt_unnamed() noexcept { return proc_fd_available(); }

VoidResult AtomicFile::give_name() {
    if (named_) return {};
    fs::path name = hidden_temp_name(target_);
    // temp_ is still the /proc entry, a symbolic link to the open file. AT_SYMLINK_FOLLOW links
    // the file itself and not that entry.
    if (::linkat(AT_FDCWD, temp_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return make_err(os_failure(SinkError::Kind::WriteFailed, "", errno));
    g_unnamed_held.fetch_sub(1, std::memory_order_relaxed);
    named_ = true;
    // From here temp_ is a real path that resume() can open and the destructor can remove. The
    // descriptor stays open.
    temp_ = std::move(name);
    return {};
}

VoidResult AtomicFile::suspend() {
    if (fd_ < 0) return {};
    if (!named_) {
        // Within the budget an unnamed file simply keeps its descriptor, so a successful suspend()
        // does not mean it was closed.
        if (g_unnamed_held.load(std::memory_order_relaxed) <= unnamed_budget()) return {};
        if (auto named = give_name(); !named.ok()) return named;
    }
    const int fd = fd_;
    // Cleared before the close, so that a failed close is not repeated on a number that may by
    // then belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) return make_err(os_failure(SinkError::Kind::WriteFailed, "", errno));
    return {};
}

VoidResult AtomicFile::resume() {
    if (fd_ >= 0) return {};
    // The old write position went with the old descriptor; O_APPEND carries on at the end of the
    // file. Without O_CREAT, a temporary file that has disappeared is an error and not a fresh
    // empty one.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) return make_err(os_failure(SinkError::Kind::WriteFailed, "", errno));
    return {};
}

VoidResult AtomicFile::write(std::string_view bytes) {
    if (auto opened = resume(); !opened.ok()) return opened;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    // write() may take only part of the bytes, so the rest is offered again; a signal that
    // interrupts it before any byte is written just means another try.
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_err(os_failure(SinkError::Kind::WriteFailed, "", errno));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

VoidResult AtomicFile::commit() { return commit_to(target_); }

VoidResult AtomicFile::commit_to(const fs::path& target) {
    // An unnamed file cannot be linked over an existing target: it gets a hidden name
    // first, which the rename then moves into place in one step.
    if (!named_) {
        if (auto named = give_name(); !named.ok())
            return make_err(SinkError{SinkError::Kind::FileError, "Failed to create file: " + named.error().detail,
                                      named.error().os_errno});
    }
    // Closed before the rename, so that a write error reported only at close leaves the existing
    // target untouched.
    if (fd_ >= 0) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return make_err(os_failure(SinkError::Kind::WriteFailed, "", errno));
    }
    // On failure committed_ stays false and the destructor removes the temporary file.
    if (::rename(temp_.c_str(), target.c_str()) != 0)
        return make_err(os_failure(SinkError::Kind::FileError, "Failed to create file: ", errno));
    committed_ = true;
    return {};
}

VoidResult AtomicFile::truncate(std::uint64_t size) {
    if (auto opened = resume(); !opened.ok()) return opened;
    // ftruncate leaves the write position where it was. Without the seek, cutting 100 bytes to 60
    // would put the next write at 100 and fill the gap with zeros, unless the file was reopened
    // for appending.
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 || ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0)
        return make_err(os_failure(SinkError::Kind::WriteFailed, "", errno));
    return {};
}

}  // namespace quenza::sink
