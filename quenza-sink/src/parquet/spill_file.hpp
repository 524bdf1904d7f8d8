#pragma once
// A temporary file (unnamed where the file system allows) that holds the pages
// of closed row groups until the Parquet file is assembled, so that memory does
// not grow with the file.
// It lives in the output directory (same file system as the result, so copies
// can stay in the kernel, or the file itself can be linked into place) and
// disappears with its descriptor unless it is linked.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quenza-model/result.hpp"

namespace quenza::sink::parquet {

class SpillFile {
public:
    //! Creates the file in `dir`; the error text is the system's.
    static Result<SpillFile, std::string> create(const std::filesystem::path& dir);

    SpillFile(SpillFile&& other) noexcept : fd_(other.fd_), size_(other.size_), linkable_(other.linkable_) {
        other.fd_ = -1;
    }
    SpillFile& operator=(SpillFile&&) = delete;
    ~SpillFile();

    //! Appends pages and returns the offset where the first one starts.
    Result<std::uint64_t, std::string> append(const std::vector<std::string_view>& pages);
    //! Copies `length` bytes from `offset` to the current position of `out_fd`.
    Result<void, std::string> copy_to(int out_fd, std::uint64_t offset, std::uint64_t length) const;

    int fd() const noexcept { return fd_; }
    std::uint64_t size() const noexcept { return size_; }
    //! Cuts off what was appended from `size` on.
    void forget_from(std::uint64_t size) noexcept;
    //! True when the file can be linked into place: it was made unnamed (a named
    //! file, unlinked at once, has no link left to give) and nothing stale lies
    //! past its end.
    bool linkable() const noexcept { return linkable_; }

private:
    SpillFile(int fd, bool unnamed) : fd_(fd), linkable_(unnamed) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
    bool linkable_ = false;
};

}  // namespace quenza::sink::parquet
