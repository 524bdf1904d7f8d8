#pragma once
// Per-thread text buffers that batch formatting reuses: a sink worker formats every
// batch into the same memory, so steady-state writes allocate nothing.

#include <cstddef>
#include <string>

namespace quenza::sink {

//! A cleared buffer of the calling thread. `Slot` tells apart buffers that are in use
//! at the same time; one ThreadBuffer per slot and thread may be alive at once.
template <int Slot>
class ThreadBuffer {
public:
    ThreadBuffer() : text_(storage()) { text_.clear(); }
    ~ThreadBuffer() {
        // One unusually large batch should not pin its memory for the thread's lifetime.
        if (text_.capacity() > kKeepBytes) std::string().swap(text_);
    }
    ThreadBuffer(const ThreadBuffer&) = delete;
    ThreadBuffer& operator=(const ThreadBuffer&) = delete;

    std::string& text() noexcept { return text_; }

private:
    static constexpr std::size_t kKeepBytes = std::size_t{16} << 20;
    static std::string& storage() {
        thread_local std::string buffer;
        return buffer;
    }
    std::string& text_;
};

}  // namespace quenza::sink
