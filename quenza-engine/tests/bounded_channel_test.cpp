// The bounded channel between generation and the sink writers.
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "quenza-engine/bounded_channel.hpp"

namespace quenza::engine {
namespace {

TEST(BoundedChannel, ClosingDeliversEveryQueuedItemInOrderBeforeReportingClosed) {
    auto [tx, rx] = make_bounded_channel<int>(8);
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(tx.send(i));
    { auto dropped = std::move(tx); }
    // Moving tx into the inner block destroyed the only sender, which closes the channel with five
    // items still queued.
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(rx.recv(), i);
    EXPECT_EQ(rx.recv(), std::nullopt);
    // Asked again, a drained and closed channel gives the same answer.
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(BoundedChannel, ExplicitCloseRefusesNewItemsButKeepsQueuedOnes) {
    auto [tx, rx] = make_bounded_channel<int>(8);
    ASSERT_TRUE(tx.send(1));
    tx.close();
    EXPECT_FALSE(tx.send(2));
    EXPECT_EQ(rx.recv(), 1);
    // Shows that the refused 2 was not queued either.
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(BoundedChannel, SendWaitsWhileFull) {
    constexpr int kCapacity = 4;
    auto [tx, rx] = make_bounded_channel<int>(kCapacity);
    std::atomic<int> sent{0};
    // The producer works on its own copy of the sender, leaving the outer one free to watch the
    // queue.
    std::thread producer([&, tx = tx]() mutable {
        for (int i = 0; i < kCapacity + 3; ++i) {
            ASSERT_TRUE(tx.send(i));
            ++sent;
        }
    });
    while (tx.queued() < kCapacity) std::this_thread::yield();
    // Nothing has been received: the producer cannot have queued more.
    EXPECT_EQ(tx.queued(), static_cast<std::size_t>(kCapacity));
    // sent is raised only after send returns, so it may still be 3 when the fourth item is already
    // queued; an exact comparison would be racy.
    EXPECT_LE(sent.load(), kCapacity);
    // Receiving has to come before the join: the producer needs room for its last three items and
    // would otherwise wait forever.
    for (int i = 0; i < kCapacity + 3; ++i) EXPECT_EQ(rx.recv(), i);
    producer.join();
    EXPECT_EQ(sent.load(), kCapacity + 3);
}

TEST(BoundedChannel, SendFailsOnceEveryReceiverIsGoneEvenWhileWaitingForRoom) {
    auto [tx, rx] = make_bounded_channel<int>(1);
    // The optional lets reset() destroy the only receiver at a chosen point.
    std::optional<BoundedReceiver<int>> receiver(std::move(rx));
    ASSERT_TRUE(tx.send(1));  // now full
    std::optional<bool> second;
    // The item 1 is never received, so this send fails whether it starts before or after the
    // reset. `second` is read only after the join.
    std::thread producer([&] { second = tx.send(2); });  // waits for room, or fails
    receiver.reset();
    producer.join();
    EXPECT_EQ(second, false);
    EXPECT_FALSE(tx.send(3));
}

TEST(BoundedChannel, ManyProducersAndConsumersMoveEachItemExactlyOnce) {
    constexpr int kProducers = 3;
    constexpr int kPerProducer = 20'000;
    constexpr int kConsumers = 4;
    auto [tx, rx] = make_bounded_channel<int>(8);
    // Sized up front, so the references the consumers keep stay valid, and each thread writes only
    // to its own vector.
    std::vector<std::vector<int>> received(kConsumers);
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c)
        consumers.emplace_back([rx = rx, &mine = received[c]]() mutable {
            while (auto item = rx.recv()) mine.push_back(*item);
        });
    {
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([tx = tx, p]() mutable {
                // Producer p sends the range starting at p * 20,000, so a value names its sender:
                // 45,000 / 20,000 is 2.
                for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(tx.send(p * kPerProducer + i));
            });
        { auto dropped = std::move(tx); }
        // The test's own sender is dropped first; once the producers' copies go too, the channel
        // closes and the consumers' loops end. With a sender left, joining the consumers would
        // hang.
        for (auto& t : producers) t.join();
    }
    for (auto& t : consumers) t.join();

    std::vector<int> all;
    for (auto& mine : received) {
        // One consumer sees each producer's items in sending order.
        std::array<int, kProducers> last{-1, -1, -1};
        for (int v : mine) {
            EXPECT_GT(v, last[v / kPerProducer]);
            last[v / kPerProducer] = v;
        }
        all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kProducers * kPerProducer));
    // With 60,000 values sorted, finding i at each index rules out both losses and duplicates.
    for (int i = 0; i < kProducers * kPerProducer; ++i) ASSERT_EQ(all[i], i);
}

}  // namespace
}  // namespace quenza::engine
