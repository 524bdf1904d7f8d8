/*
 * Runs queued functions on threads that the first submit() starts. Callers and threads share the
 * queue, the thread list and the stop flag under one mutex, and the condition variable wakes
 * waiting threads when either changes.
 */
#include "worker_pool.hpp"

#include <algorithm>
#include <system_error>

namespace quenza::sink {

WorkerPool::WorkerPool(std::size_t threads) noexcept : size_(std::max<std::size_t>(threads, 1)) {}

WorkerPool::~WorkerPool() {
    std::vector<std::thread> threads;
    {
        // The threads are moved out under the lock but joined without it, because run() needs the
        // mutex to take the remaining tasks.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    ready_.notify_all();
    for (std::thread& t : threads) t.join();
}

void WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (threads_.empty()) {
            threads_.reserve(size_);
            // As many threads as can be had; none at all means the task would never run.
            try {
                while (threads_.size() < size_) threads_.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                if (threads_.empty()) throw;
            }
        }
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping, and nothing left to run
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // The lock is released by now, so other threads can take tasks meanwhile.
        task();
    }
}

}  // namespace quenza::sink
