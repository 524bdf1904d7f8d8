#pragma once
// A lock that a task waits for without holding a worker thread, and the one
// start lock of each on-demand sidecar.

#include <deque>
#include <functional>
#include <mutex>

#include "corvane-core/runtime/runtime.hpp"

namespace corvane::sidecars::detail {

class AsyncLock {
public:
    class Guard {
    public:
        explicit Guard(AsyncLock* lock) : lock_(lock) {}
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_ != nullptr) lock_->unlock();
        }

    private:
        AsyncLock* lock_;
    };

    //! Resumes the task on its own executor once the lock is its own.
    Task<Guard> lock();

private:
    void unlock();
    std::mutex mutex_;
    bool held_ = false;
    std::deque<std::function<void()>> waiters_;
};

//! One per sidecar, for the life of the process.
AsyncLock& quenza_start_lock();
AsyncLock& velmora_start_lock();
AsyncLock& opencode_start_lock();

}  // namespace corvane::sidecars::detail
