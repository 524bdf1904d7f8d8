#pragma once
// A fixed set of threads that run queued tasks in order of arrival.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quenza::sink {

class WorkerPool {
public:
    //! The threads start with the first task, so a pool that is never used costs nothing.
    explicit WorkerPool(std::size_t threads) noexcept;
    //! Runs the tasks still queued, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    //! The number of threads the pool runs once started.
    std::size_t size() const noexcept { return size_; }

    //! Queues a task. Throws (std::bad_alloc, std::system_error) when the task cannot be
    //! queued or no thread can be started; the task is then not run.
    void submit(std::function<void()> task);

private:
    void run();

    const std::size_t size_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;  //!< guarded by mutex_
    std::vector<std::thread> threads_;         //!< guarded by mutex_
    bool stopping_ = false;                    //!< guarded by mutex_
};

}  // namespace quenza::sink
