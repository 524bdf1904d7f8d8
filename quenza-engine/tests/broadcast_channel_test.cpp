// The broadcast channel that carries a run's progress events.
#include <array>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "quenza-engine/broadcast_channel.hpp"

namespace quenza::engine {
namespace {

namespace asio = boost::asio;

// Everything a receiver holds now: values as numbers, a lag as -missed.
std::vector<long> drain(BroadcastReceiver<int>& rx) {
    std::vector<long> out;
    for (;;) {
        auto r = rx.try_recv();
        if (r.has_value()) out.push_back(r.value());
        else if (r.is_lagged()) out.push_back(-static_cast<long>(r.missed()));
        else return out;
    }
}

TEST(Broadcast, EveryReceiverGetsWhatWasSentAfterItSubscribed) {
    auto [tx, first] = make_broadcast_channel<int>(8);
    tx.send(1);
    auto second = tx.subscribe();
    tx.send(2);
    std::vector<BroadcastReceiver<int>> many;
    for (int i = 0; i < 5; ++i) many.push_back(tx.subscribe());
    tx.send(3);

    EXPECT_EQ(drain(first), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(drain(second), (std::vector<long>{2, 3}));
    for (auto& rx : many) EXPECT_EQ(drain(rx), (std::vector<long>{3}));
}

TEST(Broadcast, SendWithoutReceiversReportsFalseAndDropsTheValue) {
    auto [tx, rx] = make_broadcast_channel<int>(8);
    { auto gone = std::move(rx); }
    EXPECT_EQ(tx.receiver_count(), 0u);
    EXPECT_FALSE(tx.send(1));
    auto late = tx.subscribe();
    EXPECT_TRUE(tx.send(2));
    EXPECT_EQ(drain(late), (std::vector<long>{2}));
}

TEST(Broadcast, SlowReceiverIsToldHowManyItMissedThenContinuesFromTheOldest) {
    struct Case {
        std::size_t capacity;
        int sent;
        std::vector<long> expected;  // -n is a lag of n
    };
    const Case cases[] = {
        {4, 4, {0, 1, 2, 3}},
        {4, 5, {-1, 1, 2, 3, 4}},
        {4, 10, {-6, 6, 7, 8, 9}},
        {1, 3, {-2, 2}},
        {64, 65,
         [] {
             std::vector<long> v{-1};
             for (long i = 1; i <= 64; ++i) v.push_back(i);
             return v;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", sent " << c.sent);
        auto [tx, rx] = make_broadcast_channel<int>(c.capacity);
        for (int i = 0; i < c.sent; ++i) EXPECT_TRUE(tx.send(i));
        EXPECT_EQ(drain(rx), c.expected);
        EXPECT_TRUE(rx.try_recv().is_empty());
    }
}

TEST(Broadcast, ClosesOnlyWhenEverySenderIsGoneAndTheRingIsDrained) {
    auto [tx, rx] = make_broadcast_channel<int>(8);
    std::optional<BroadcastSender<int>> a(std::move(tx));
    std::optional<BroadcastSender<int>> b(*a);
    a->send(1);
    a.reset();
    EXPECT_EQ(drain(rx), (std::vector<long>{1}));
    EXPECT_TRUE(rx.try_recv().is_empty());  // b still sends
    b->send(2);
    b->send(3);
    b.reset();
    EXPECT_EQ(rx.recv().value(), 2);
    EXPECT_EQ(rx.recv().value(), 3);
    EXPECT_TRUE(rx.recv().is_closed());
    EXPECT_TRUE(rx.try_recv().is_closed());
}

TEST(Broadcast, BlockingReceiveIsWokenBySendAndByClose) {
    auto [tx, rx] = make_broadcast_channel<int>(8);
    std::optional<BroadcastSender<int>> sender(std::move(tx));
    std::vector<long> got;
    std::thread reader([&] {
        for (;;) {
            auto r = rx.recv();
            if (r.is_closed()) return;
            got.push_back(r.value());
        }
    });
    sender->send(1);
    sender->send(2);
    sender.reset();
    reader.join();
    EXPECT_EQ(got, (std::vector<long>{1, 2}));
}

// Runs the coroutine until it waits inside async_recv.
template <class F>
void start_waiting(asio::io_context& io, F coroutine) {
    asio::co_spawn(io, std::move(coroutine), asio::detached);
    io.poll();
}

TEST(BroadcastAsync, PendingReceiveIsWokenBySendFromAnotherThread) {
    asio::io_context io;
    auto [tx, rx] = make_broadcast_channel<int>(8);
    std::optional<int> got;
    start_waiting(io, [&]() -> asio::awaitable<void> { got = (co_await rx.async_recv()).value(); });
    ASSERT_FALSE(got);
    std::thread([&] { tx.send(7); }).join();
    io.run();
    EXPECT_EQ(got, 7);
}

TEST(BroadcastAsync, PendingReceiveIsWokenByClose) {
    asio::io_context io;
    auto [tx, rx] = make_broadcast_channel<int>(8);
    std::optional<BroadcastSender<int>> sender(std::move(tx));
    std::optional<bool> closed;
    start_waiting(io, [&]() -> asio::awaitable<void> { closed = (co_await rx.async_recv()).is_closed(); });
    ASSERT_FALSE(closed);
    sender.reset();
    io.run();
    EXPECT_EQ(closed, true);
}

TEST(BroadcastAsync, CancelledReceiveAbortsAndTheReceiverKeepsWorking) {
    asio::io_context io;
    auto [tx, rx] = make_broadcast_channel<int>(8);
    asio::cancellation_signal signal;
    boost::system::error_code first_error;
    std::optional<int> second;
    start_waiting(io, [&]() -> asio::awaitable<void> {
        auto [ec, r] =
            co_await rx.async_recv(asio::bind_cancellation_slot(signal.slot(), asio::as_tuple(asio::use_awaitable)));
        first_error = ec;
        second = (co_await rx.async_recv()).value();
    });
    signal.emit(asio::cancellation_type::terminal);
    io.poll();
    EXPECT_EQ(first_error, asio::error::operation_aborted);
    ASSERT_FALSE(second);
    tx.send(5);
    io.run();
    EXPECT_EQ(second, 5);
}

TEST(BroadcastAsync, ReceiveRacesATimerWithoutHanging) {
    // The keep-alive pattern of a stream: whichever completes first wins and
    // the other is cancelled.
    using namespace asio::experimental::awaitable_operators;
    asio::io_context io;
    auto [tx, rx] = make_broadcast_channel<int>(8);
    std::optional<std::size_t> winner;
    std::optional<int> after;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer timer(io, std::chrono::milliseconds(1));
            auto first = co_await (rx.async_recv() || timer.async_wait(asio::use_awaitable));
            winner = first.index();
            tx.send(3);
            after = (co_await rx.async_recv()).value();
        },
        asio::detached);
    io.run();
    EXPECT_EQ(winner, 1u);
    EXPECT_EQ(after, 3);
}

TEST(BroadcastAsync, DestroyingTheReceiverAbortsItsPendingReceive) {
    asio::io_context io;
    auto [tx, rx] = make_broadcast_channel<int>(8);
    std::optional<BroadcastReceiver<int>> receiver(std::move(rx));
    boost::system::error_code error;
    start_waiting(io, [&]() -> asio::awaitable<void> {
        auto [ec, r] = co_await receiver->async_recv(asio::as_tuple(asio::use_awaitable));
        error = ec;
    });
    receiver.reset();
    io.run();
    EXPECT_EQ(error, asio::error::operation_aborted);
    EXPECT_FALSE(tx.send(1));
}

// Senders on several threads, blocking and asynchronous receivers: each
// receiver sees every sender's values in order, and whatever it did not see
// was reported as missed.
TEST(BroadcastStress, ReceiversSeeOrderedValuesOrLagReports) {
    constexpr int kSenders = 4;
    constexpr int kPerSender = 20'000;
    constexpr int kBlockingReceivers = 3;
    constexpr int kAsyncReceivers = 2;
    struct Message {
        int sender;
        int seq;
    };
    struct Tally {
        std::array<int, kSenders> last{-1, -1, -1, -1};
        std::uint64_t received = 0;
        std::uint64_t missed = 0;
        bool ordered = true;
        bool closed = false;
        // False once the receiver saw the close.
        bool take(RecvResult<Message> r) {
            if (r.is_closed()) {
                closed = true;
                return false;
            }
            if (r.is_lagged()) {
                missed += r.missed();
                return true;
            }
            const Message& m = r.value();
            if (m.seq <= last[m.sender]) ordered = false;
            last[m.sender] = m.seq;
            ++received;
            return true;
        }
    };

    auto [tx, rx] = make_broadcast_channel<Message>(64);
    std::array<Tally, kBlockingReceivers + kAsyncReceivers> tallies;
    std::vector<BroadcastReceiver<Message>> receivers;
    for (int i = 0; i < kBlockingReceivers + kAsyncReceivers; ++i) receivers.push_back(tx.subscribe());
    { auto unused = std::move(rx); }

    asio::io_context io;
    for (int i = 0; i < kAsyncReceivers; ++i) {
        asio::co_spawn(
            io,
            [&rx = receivers[kBlockingReceivers + i],
             &tally = tallies[kBlockingReceivers + i]]() -> asio::awaitable<void> {
                while (tally.take(co_await rx.async_recv())) {}
            },
            asio::detached);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });
    for (int i = 0; i < kBlockingReceivers; ++i)
        threads.emplace_back([&rx = receivers[i], &tally = tallies[i]] {
            while (tally.take(rx.recv())) {}
        });
    {
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s)
            senders.emplace_back([tx = BroadcastSender<Message>(tx), s]() mutable {
                for (int i = 0; i < kPerSender; ++i) tx.send(Message{s, i});
            });
        { auto dropped = std::move(tx); }  // only the sender threads keep the channel open
        for (auto& t : senders) t.join();
    }
    for (auto& t : threads) t.join();

    for (const Tally& t : tallies) {
        EXPECT_TRUE(t.closed);
        EXPECT_TRUE(t.ordered);
        EXPECT_EQ(t.received + t.missed, static_cast<std::uint64_t>(kSenders * kPerSender));
    }
}

}  // namespace
}  // namespace quenza::engine
