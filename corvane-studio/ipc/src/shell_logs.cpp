#include "corvane-ipc/shell_logs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "corvane-core/platform/read_at.hpp"
#include "io_error.hpp"
#include "quenza-model/utf8.hpp"

namespace corvane::ipc {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Keeps the last `wanted` lines handed to it.
class LastLines {
public:
    explicit LastLines(std::uint64_t wanted) : wanted_(wanted) {}

    void push(std::string_view line) {
        if (wanted_ == 0) return;
        if (lines_.size() == wanted_) lines_.pop_front();
        lines_.emplace_back(line);
    }

    std::string joined() const {
        std::string out;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (i) out += '\n';
            out += lines_[i];
        }
        return out;
    }

private:
    std::uint64_t wanted_;
    std::deque<std::string> lines_;
};

// The line without its line feed: one carriage return before it goes too.
std::string_view strip_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Splits text into lines: each ends at "\n" (a "\r" before it dropped); a last
// line without "\n" counts, a final "\n" starts no empty line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        const auto lf = text.find('\n');
        if (lf == std::string_view::npos) {
            f(text);
            return;
        }
        f(strip_cr(text.substr(0, lf)));
        text.remove_prefix(lf + 1);
    }
}

// How many bytes from `pos` form the longest start of a well-formed UTF-8
// sequence (at least 1): the part that one U+FFFD replaces when it is cut short.
std::size_t maximal_subpart(std::string_view bytes, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(bytes[pos]);
    std::size_t need;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 == 0xE0) need = 2, lo = 0xA0;
    else if (b0 == 0xED) need = 2, hi = 0x9F;
    else if (b0 >= 0xE1 && b0 <= 0xEF) need = 2;
    else if (b0 == 0xF0) need = 3, lo = 0x90;
    else if (b0 == 0xF4) need = 3, hi = 0x8F;
    else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3;
    else return 1;
    std::size_t len = 1;
    for (std::size_t k = 0; k < need && pos + len < bytes.size(); ++k) {
        const auto b = static_cast<unsigned char>(bytes[pos + len]);
        if (b < lo || b > hi) break;
        ++len;
        lo = 0x80;
        hi = 0xBF;
    }
    return len;
}

// UTF-8 text of `bytes`, each maximal ill-formed part replaced by one U+FFFD.
std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    char32_t c;
    std::size_t run = 0;  // start of the pending well-formed run
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t len = quenza::utf8::decode_one(bytes, i, c);
        if (len != 0) {
            i += len;
            continue;
        }
        out.append(bytes.substr(run, i - run));
        quenza::utf8::append(out, quenza::utf8::kReplacement);
        i += maximal_subpart(bytes, i);
        run = i;
    }
    out.append(bytes.substr(run));
    return out;
}

// Small logs: the whole file line by line, skipping lines that are not UTF-8.
quenza::Result<std::string, std::string> read_whole(int fd, std::uint64_t wanted) {
    LastLines last(wanted);
    std::string line;
    char buffer[kLogBlockSize];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return quenza::make_err(detail::io_error_text(errno));
        }
        if (n == 0) break;
        std::string_view chunk(buffer, static_cast<std::size_t>(n));
        for (;;) {
            const auto lf = chunk.find('\n');
            if (lf == std::string_view::npos) {
                line.append(chunk);
                break;
            }
            line.append(chunk.substr(0, lf));
            chunk.remove_prefix(lf + 1);
            const std::string_view complete = strip_cr(line);
            if (quenza::utf8::is_valid(complete)) last.push(complete);
            line.clear();
        }
    }
    if (!line.empty() && quenza::utf8::is_valid(line)) last.push(line);
    return last.joined();
}

// Reads exactly `size` bytes at `offset`.
quenza::Result<void, std::string> read_exact_at(int fd, std::uint64_t offset, char* out, std::size_t size) {
    const auto read = platform::read_at(fd, offset, out, size);
    if (!read) return quenza::make_err(detail::io_error_text(read.error()));
    if (*read < size) return quenza::make_err(std::string("failed to fill whole buffer"));
    return {};
}

}  // namespace

quenza::Result<std::string, std::string> read_log_tail_blocks(int fd, std::uint64_t length, std::uint64_t lines) {
    std::uint64_t pos = length;
    std::uint64_t line_feeds = 0;
    std::vector<std::string> blocks;  // from the end towards the start
    while (pos > 0 && line_feeds <= lines) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(pos, kLogBlockSize));
        pos -= n;
        std::string block(n, '\0');
        if (auto read = read_exact_at(fd, pos, block.data(), n); !read)
            return quenza::make_err(std::move(read).error());
        for (std::size_t i = n; i-- > 0;) {
            if (block[i] == '\n' && ++line_feeds > lines) break;
        }
        blocks.push_back(std::move(block));
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(length - pos));
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) bytes += *it;

    LastLines last(lines);
    for_each_line(decode_lossy(bytes), [&](std::string_view line) { last.push(line); });
    return last.joined();
}

quenza::Result<std::string, std::string> read_log_tail(const std::filesystem::path& path, std::uint64_t lines) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string();
    // Opened for reading only: the logger may go on appending, and may rename
    // the file away and start a new one, while this handle reads the old one.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return quenza::make_err(detail::io_error_text(errno));
    if (::fstat(fd.get(), &st) != 0) return quenza::make_err(detail::io_error_text(errno));
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length == 0) return std::string();
    if (length < kWholeLogLimit) return read_whole(fd.get(), lines);
    return read_log_tail_blocks(fd.get(), length, lines);
}

}  // namespace corvane::ipc
