#include "excel/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using namespace quenza::sink;

TEST(WorkerPool, RunsEveryTaskOnItsThreads) {
    std::atomic<int> ran{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    {
        WorkerPool pool(3);
        EXPECT_EQ(pool.size(), 3u);
        for (int i = 0; i < 200; ++i)
            pool.submit([&] {
                ran.fetch_add(1);
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            });
    }  // the tasks still queued run before the pool is gone
    EXPECT_EQ(ran.load(), 200);
    EXPECT_LE(threads.size(), 3u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// A pool asked for no thread (a machine that reports no cores) still runs its tasks.
TEST(WorkerPool, AtLeastOneThread) {
    std::atomic<bool> ran{false};
    {
        WorkerPool pool(0);
        EXPECT_EQ(pool.size(), 1u);
        pool.submit([&] { ran = true; });
    }
    EXPECT_TRUE(ran.load());
}
