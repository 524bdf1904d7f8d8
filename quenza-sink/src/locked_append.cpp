#include "locked_append.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "quenza-sink/file_sink.hpp"

namespace quenza::sink {
namespace {

// A file is identified by device and inode, so two spellings of one path (relative and
// absolute, through a symbolic link) share one lock.
struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId&) const = default;
};

struct FileIdHash {
    std::size_t operator()(const FileId& id) const noexcept {
        return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(id.ino) * 0x9E3779B97F4A7C15ull ^
                                          static_cast<std::uint64_t>(id.dev));
    }
};

// The in-process half of the lock. flock on Linux already excludes two descriptors of
// one process that opened the file separately, but where flock is emulated with POSIX
// record locks (NFS) it is per process and would let this process's threads through.
// The mutex also keeps waiting threads in user space instead of the kernel's lock queue.
class FileLocks {
public:
    std::mutex& acquire(FileId id) {
        std::lock_guard guard(mutex_);
        auto& entry = entries_[id];
        if (!entry) entry = std::make_unique<Entry>();
        ++entry->users;
        return entry->mutex;
    }
    void release(FileId id) {
        std::lock_guard guard(mutex_);
        auto it = entries_.find(id);
        if (it != entries_.end() && --it->second->users == 0) entries_.erase(it);
    }

private:
    struct Entry {
        std::mutex mutex;
        std::size_t users = 0;
    };
    std::mutex mutex_;
    std::unordered_map<FileId, std::unique_ptr<Entry>, FileIdHash> entries_;
};

FileLocks& file_locks() {
    static FileLocks locks;
    return locks;
}

class ProcessFileLock {
public:
    explicit ProcessFileLock(FileId id) : id_(id), mutex_(file_locks().acquire(id)) { mutex_.lock(); }
    ~ProcessFileLock() {
        mutex_.unlock();
        file_locks().release(id_);
    }
    ProcessFileLock(const ProcessFileLock&) = delete;
    ProcessFileLock& operator=(const ProcessFileLock&) = delete;

private:
    FileId id_;
    std::mutex& mutex_;
};

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }
    //! Closes now; returns 0 or the error number.
    int close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Writes every byte of the vectors; returns 0 or the error number of the failed write.
int write_all(int fd, iovec* iov, int count) {
    while (count > 0) {
        if (iov->iov_len == 0) {
            ++iov;
            --count;
            continue;
        }
        ssize_t n = ::writev(fd, iov, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        auto done = static_cast<std::size_t>(n);
        while (count > 0 && done >= iov->iov_len) {
            done -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + done;
            iov->iov_len -= done;
        }
    }
    return 0;
}

int flock_exclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

}  // namespace

Result<std::uint64_t, SinkError> append_locked(const std::filesystem::path& path, std::string_view header_if_empty,
                                               std::string_view body) {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) return make_err(SinkError::file_error("Failed to open file: " + os_error_text(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return make_err(SinkError::write_failed(os_error_text(errno)));

    ProcessFileLock process_lock(FileId{st.st_dev, st.st_ino});
    if (int err = flock_exclusive(fd.get())) return make_err(SinkError::write_failed(os_error_text(err)));
    // The size is read under the lock: it decides the header and is where a failed write is cut back to.
    if (::fstat(fd.get(), &st) != 0) return make_err(SinkError::write_failed(os_error_text(errno)));
    const auto size_before = static_cast<std::uint64_t>(st.st_size);
    const bool with_header = size_before == 0 && !header_if_empty.empty();

    iovec parts[2] = {
        {const_cast<char*>(header_if_empty.data()), with_header ? header_if_empty.size() : 0},
        {const_cast<char*>(body.data()), body.size()},
    };
    if (int err = write_all(fd.get(), parts, 2)) {
        // Leave no partial line behind for the next batch to be glued to.
        while (::ftruncate(fd.get(), static_cast<off_t>(size_before)) != 0 && errno == EINTR) {}
        return make_err(SinkError::write_failed(os_error_text(err)));
    }
    const std::uint64_t size_after = size_before + (with_header ? header_if_empty.size() : 0) + body.size();
    // Closing releases the flock; the process lock is released after it.
    if (int err = fd.close()) return make_err(SinkError::write_failed(os_error_text(err)));
    return size_after;
}

}  // namespace quenza::sink
