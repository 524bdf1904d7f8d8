#include "quenza-sink/file_sink.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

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
    static const fs::path working_directory(".");
    return output_dir.empty() ? working_directory : output_dir;
}

}  // namespace

VoidResult FileSink::initialize() {
    std::error_code ec;
    const fs::path& dir = directory_to_create(output_dir_);
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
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
    const fs::path probe = output_dir_ / ".write_test";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return make_err(SinkError::file_error("Cannot write to output directory: " + os_error_text(errno)));
    bool written = ::write(fd, "test", 4) == 4;
    int write_errno = errno;
    ::close(fd);
    if (!written)
        return make_err(SinkError::file_error("Cannot write to output directory: " + os_error_text(write_errno)));
    fs::remove(probe, ec);  // a probe that cannot be removed is no failure
    return {};
}

Result<fs::path, SinkError> FileSink::build_output_path(std::string_view entity_name,
                                                        std::string_view extension) const {
    std::string name;
    if (config_.file_name_pattern) {
        // The entity name is inserted whole; it must not point into another directory.
        if (config_.file_name_pattern->find("{entity}") != std::string::npos &&
            entity_name.find_first_of("/\\") != std::string_view::npos)
            return make_err(SinkError::file_error(
                fmt::format("Invalid entity name '{}': a file name cannot contain a path separator", entity_name)));
        name = replace_all(*config_.file_name_pattern, "{entity}", entity_name);
        name = replace_all(name, "{timestamp}", format_file_timestamp(std::chrono::system_clock::now()));
    } else {
        if (entity_name.find_first_of("/\\") != std::string_view::npos)
            return make_err(SinkError::file_error(
                fmt::format("Invalid entity name '{}': a file name cannot contain a path separator", entity_name)));
        name.reserve(entity_name.size() + 1 + extension.size());
        name.append(entity_name);
        name.push_back('.');
        name.append(extension);
    }
    return join_inside(output_dir_, name);
}

std::string format_file_timestamp(std::chrono::system_clock::time_point time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return std::string(buf, n);
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    if (from.empty()) return std::string(text);
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

Result<fs::path, SinkError> join_inside(const fs::path& dir, std::string_view file_name) {
    if (file_name.find('\0') != std::string_view::npos)
        return make_err(SinkError::file_error("Invalid file name: it contains a NUL byte"));
    if (file_name.empty()) return make_err(SinkError::file_error("Invalid file name: it is empty"));
    fs::path name{std::string(file_name)};
    if (name.is_absolute() || name.has_root_name() || name.has_root_directory() || file_name.front() == '\\')
        return make_err(SinkError::file_error(
            fmt::format("Invalid file name '{}': it must be relative to the output directory", file_name)));
    // ".." anywhere, also written with backslashes, could climb out of the directory.
    std::size_t start = 0;
    while (start <= file_name.size()) {
        std::size_t end = file_name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = file_name.size();
        if (file_name.substr(start, end - start) == "..")
            return make_err(SinkError::file_error(
                fmt::format("Invalid file name '{}': it must not contain a '..' component", file_name)));
        start = end + 1;
    }
    return dir / name;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    auto d = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string os_error_text(int errnum) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, errnum);
}

// ---- AtomicFile -----------------------------------------------------------

AtomicFile::AtomicFile(fs::path target, fs::path temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(other.fd_), committed_(other.committed_) {
    other.fd_ = -1;
    other.committed_ = true;
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) {
        std::error_code ec;
        fs::remove(temp_, ec);
    }
}

Result<AtomicFile, SinkError> AtomicFile::create(const fs::path& target) {
    unsigned char rnd[6];
    if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) std::memset(rnd, 0, sizeof rnd);
    std::string suffix;
    for (unsigned char b : rnd) suffix += fmt::format("{:02x}", b);
    // The temporary name must fit the file system's name limit wherever the target's does:
    // a long target name is shortened in it (the random part keeps it unique).
    constexpr std::size_t kNameMax = 255;
    std::string name = target.filename().string();
    const std::size_t room = kNameMax - (1 + 5 + suffix.size());  // ".", ".tmp-", suffix
    if (name.size() > room) name.resize(room);
    fs::path temp = target.parent_path() / ("." + name + ".tmp-" + suffix);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return make_err(SinkError::file_error("Failed to create file: " + os_error_text(errno)));
    return AtomicFile(target, std::move(temp), fd);
}

VoidResult AtomicFile::suspend() {
    if (fd_ < 0) return {};
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return make_err(SinkError::write_failed(os_error_text(errno)));
    return {};
}

VoidResult AtomicFile::resume() {
    if (fd_ >= 0) return {};
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) return make_err(SinkError::write_failed(os_error_text(errno)));
    return {};
}

VoidResult AtomicFile::write(std::string_view bytes) {
    if (auto opened = resume(); !opened.ok()) return opened;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_err(SinkError::write_failed(os_error_text(errno)));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

VoidResult AtomicFile::commit() { return commit_to(target_); }

VoidResult AtomicFile::commit_to(const fs::path& target) {
    if (auto closed = suspend(); !closed.ok()) return closed;
    if (::rename(temp_.c_str(), target.c_str()) != 0)
        return make_err(SinkError::file_error("Failed to create file: " + os_error_text(errno)));
    committed_ = true;
    return {};
}

VoidResult AtomicFile::truncate(std::uint64_t size) {
    if (auto opened = resume(); !opened.ok()) return opened;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 || ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0)
        return make_err(SinkError::write_failed(os_error_text(errno)));
    return {};
}

}  // namespace quenza::sink
