#pragma once
// Bytes that grow without being cleared first: what is appended is always written
// before it is read, so the zero-filling of std::string would be wasted work.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace quenza::sink {

class ByteBuffer {
public:
    unsigned char* data() noexcept { return data_.get(); }
    const unsigned char* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    void clear() noexcept { size_ = 0; }
    void set_size(std::size_t n) noexcept { size_ = n; }
    std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data_.get()), size_}; }

    //! Room for at least `n` bytes, keeping the content. False when memory runs out.
    bool reserve(std::size_t n) noexcept {
        if (n <= capacity_) return true;
        std::unique_ptr<unsigned char[]> bigger(new (std::nothrow) unsigned char[n]);
        if (!bigger) return false;
        if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        capacity_ = n;
        return true;
    }

    //! Room for `n` more bytes after the content, growing by at least half. Null when
    //! memory runs out; else where the caller writes them (then advance()s).
    char* tail(std::size_t n) noexcept {
        if (capacity_ - size_ < n && !reserve(std::max(size_ + n, capacity_ + capacity_ / 2))) return nullptr;
        return reinterpret_cast<char*>(data_.get() + size_);
    }
    void advance(std::size_t n) noexcept { size_ += n; }

    //! Appends bytes; false when memory runs out.
    bool append(std::string_view bytes) noexcept {
        char* p = tail(bytes.size());
        if (!p) return false;
        if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
        size_ += bytes.size();
        return true;
    }

private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

}  // namespace quenza::sink
