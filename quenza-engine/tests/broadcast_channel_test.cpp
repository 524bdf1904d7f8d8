// The broadcast channel that carries a run's progress events.
#include <array>
#include <string>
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
    // Ends on the first result that is neither a value nor a lag, so an empty channel and a closed
    // one look the same here. Tests that care which it was call try_recv or recv themselves
    // afterwards.
    std::vector<long> out;
    for (;;) {
        auto r = rx.try_recv();
        if (r.has_value()) out.push_back(r.value());
        else if (r.is_lagged()) out.push_back(-static_cast<long>(r.missed()));
        else return out;
    }
}

TEST(Broadcast, EveryReceiverGetsWhatWasSentAfterItSubscribed) {
    // Eight slots for three sends, so no receiver can fall behind and what each one drains depends
    // only on when it subscribed.
    auto [tx, first] = make_broadcast_channel<int>(8);
    tx.send(1);
    auto second = tx.subscribe();
    tx.send(2);
    std::vector<BroadcastReceiver<int>> many;
    for (int i = 0; i < 5; ++i) many.push_back(tx.subscribe());
    tx.send(3);

    // Nothing is read until all sends are done, which shows that each receiver has its own read
    // position: draining first takes nothing away from second or from the five in many.
    EXPECT_EQ(drain(first), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(drain(second), (std::vector<long>{2, 3}));
    for (auto& rx : many) EXPECT_EQ(drain(rx), (std::vector<long>{3}));
}

TEST(Broadcast, SendWithoutReceiversReportsFalseAndDropsTheValue) {
    auto [tx, rx] = make_broadcast_channel<int>(8);
    { auto gone = std::move(rx); }
    // The receiver was moved into a scoped object that has already been destroyed, and the
    // moved-from rx must not count as a receiver either, so the count is zero.
    EXPECT_EQ(tx.receiver_count(), 0u);
    EXPECT_FALSE(tx.send(1));
    // Subscribing to a channel that has lost its last receiver makes it usable again. The 1 sent
    // in between was not stored, so late starts with 2.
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
    // Values are numbered from 0, so the first value left equals the number missed. With capacity
    // 4 and 10 sent, the ring holds 6, 7, 8, 9 and the receiver is told of 6 losses first. With 4
    // sent the ring is exactly full and nothing is lost; the fifth send is the first to cost a
    // value.
    const Case cases[] = {
        {4, 4, {0, 1, 2, 3}},
        {4, 5, {-1, 1, 2, 3, 4}},
        {4, 10, {-6, 6, 7, 8, 9}},
        {1, 3, {-2, 2}},
        {64, 65,
         [] {
             // 65 values into 64 slots lose only the 0, which leaves 1 to 64 after a lag of 1.
             std::vector<long> v{-1};
             for (long i = 1; i <= 64; ++i) v.push_back(i);
             return v;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", sent " << c.sent);
        auto [tx, rx] = make_broadcast_channel<int>(c.capacity);
        // A send that pushes out an unread value still returns true; the result only tells whether
        // there was a receiver.
        for (int i = 0; i < c.sent; ++i) EXPECT_TRUE(tx.send(i));
        EXPECT_EQ(drain(rx), c.expected);
        // The sender is still alive, so the drained channel must be empty and not closed.
        EXPECT_TRUE(rx.try_recv().is_empty());
    }
}

// A value with a key: a later value of a key supersedes an earlier one, except for the
// key 'S', whose values are never superseded.
struct Keyed {
    char key;
    int n;
};

// Checking only the newer key for 'S' is enough, because the keys must also be equal and an older
// 'S' could only match a newer one.
bool same_key_supersedes(const Keyed& newer, const Keyed& older) { return newer.key != 'S' && newer.key == older.key; }

// Same loop as drain, but a lag becomes text so that its place among the values can be compared
// too.
std::vector<std::string> drain_keyed(BroadcastReceiver<Keyed>& rx) {
    std::vector<std::string> out;
    for (;;) {
        auto r = rx.try_recv();
        // Adding a char to a std::string prepends it, so key 'a' with n 7 gives "a7".
        if (r.has_value()) out.push_back(r.value().key + std::to_string(r.value().n));
        else if (r.is_lagged()) out.push_back("lagged " + std::to_string(r.missed()));
        else return out;
    }
}

// Both ends are included, and a start beyond the end gives an empty run.
std::vector<Keyed> run_of(char key, int from, int to) {
    std::vector<Keyed> out;
    for (int n = from; n <= to; ++n) out.push_back({key, n});
    return out;
}

TEST(Broadcast, WithARuleAReceiverThatFellBehindLosesOnlySupersededValues) {
    struct Case {
        const char* name;
        // The groups are sent one after another as a single sequence; they are nested only so that
        // run_of can be mixed with single values.
        std::vector<std::vector<Keyed>> sent;
        std::vector<std::string> expected;
    };
    // The ring has 4 slots in these cases. In the second, 12 values are sent and the ring ends
    // with a8, a9, a10, S2. S1 was pushed out but nothing supersedes it, so it is kept, while a1
    // to a7 are lost: a lag of 7. In the third, a1, a2 and b1 to b6 make the lag of 8, and a3
    // survives as the last of its key.
    const Case cases[] = {
        {"one key", {run_of('a', 1, 10)}, {"lagged 6", "a7", "a8", "a9", "a10"}},
        {"values of no key outlive the ring",
         {{{'S', 1}}, run_of('a', 1, 10), {{'S', 2}}},
         {"lagged 7", "S1", "a8", "a9", "a10", "S2"}},
        {"the last value of a key is kept when others follow it",
         {run_of('a', 1, 3), {{'S', 1}}, run_of('b', 1, 10)},
         {"lagged 8", "a3", "S1", "b7", "b8", "b9", "b10"}},
        {"nothing lost",
         {{{'S', 1}, {'S', 2}, {'S', 3}, {'S', 4}, {'S', 5}, {'S', 6}}},
         {"S1", "S2", "S3", "S4", "S5", "S6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, slow] = make_broadcast_channel<Keyed>(4, &same_key_supersedes);
        // Drained after every send, this receiver has at most one unread value, so the small ring
        // never overtakes it.
        auto keeping_up = tx.subscribe();
        std::vector<std::string> everything;
        for (const auto& values : c.sent)
            for (const Keyed& v : values) {
                tx.send(v);
                for (std::string& got : drain_keyed(keeping_up)) everything.push_back(std::move(got));
            }
        // The slow receiver reads for the first time here, after everything was sent. The lag
        // report comes first, then the kept values and the ring in sending order.
        EXPECT_EQ(drain_keyed(slow), c.expected);
        EXPECT_TRUE(slow.try_recv().is_empty());
        // A receiver that keeps up loses nothing, and one that comes later gets nothing older.
        EXPECT_EQ(everything.size(), [&] {
            std::size_t n = 0;
            for (const auto& values : c.sent) n += values.size();
            return n;
        }());
        // Values kept for a slow receiver must not leak to a new one: late subscribes after all of
        // them and gets only S99.
        auto late = tx.subscribe();
        tx.send({'S', 99});
        EXPECT_EQ(drain_keyed(late), (std::vector<std::string>{"S99"}));
    }
}

TEST(Broadcast, ReceiverFarBehindHoldsNoSupersededValues) {
    auto [tx, rx] = make_broadcast_channel<Keyed>(64, &same_key_supersedes);
    tx.send({'S', 1});
    // Each a supersedes the one before it, so what is kept for the unread receiver must not grow
    // with the number of sends.
    for (int n = 1; n <= 100'000; ++n) tx.send({'a', n});
    tx.send({'S', 2});
    const std::vector<std::string> got = drain_keyed(rx);
    // The lag report, the value no later one supersedes, then the ring.
    ASSERT_EQ(got.size(), 2u + 64u);
    // The 64 slots end with a99938 to a100000, which are 63 values, and S2. That leaves a1 to
    // a99937 as lost.
    EXPECT_EQ(got[0], "lagged 99937");
    EXPECT_EQ(got[1], "S1");
    EXPECT_EQ(got[2], "a99938");
    EXPECT_EQ(got.back(), "S2");
}

TEST(Broadcast, LossesAreReportedOnceAndNewOnesLater) {
    // With two slots, the five sends push out S1, a1 and a2 while the receiver has read nothing.
    auto [tx, rx] = make_broadcast_channel<Keyed>(2, &same_key_supersedes);
    for (const Keyed& v : std::vector<Keyed>{{'S', 1}, {'a', 1}, {'a', 2}, {'a', 3}, {'S', 2}}) tx.send(v);
    // Kept aside: S1; lost a1, a2; the ring holds a3, S2.
    auto first = rx.try_recv();
    // The loss is reported before any value, even though S1 was sent before the lost a1 and a2.
    ASSERT_TRUE(first.is_lagged());
    EXPECT_EQ(first.missed(), 2u);
    EXPECT_EQ(rx.try_recv().value().n, 1);  // S1
    // More arrive before the receiver reads on: a3 is kept (no later a supersedes it), b1 is lost.
    for (const Keyed& v : std::vector<Keyed>{{'b', 1}, {'b', 2}, {'S', 3}}) tx.send(v);
    // Two slots now hold b2 and S3, so a3 and S2 are kept aside and only b1 is gone. The lag is 1
    // and not 3, because the earlier two losses were already reported.
    EXPECT_EQ(drain_keyed(rx), (std::vector<std::string>{"lagged 1", "a3", "S2", "b2", "S3"}));
}

TEST(Broadcast, ClosesOnlyWhenEverySenderIsGoneAndTheRingIsDrained) {
    auto [tx, rx] = make_broadcast_channel<int>(8);
    // Senders sit in optionals so that each can be destroyed at a chosen point. The moved-from tx
    // must not count as a sender, or the channel would stay open to the end of the test.
    std::optional<BroadcastSender<int>> a(std::move(tx));
    // Copying a sender adds another one to the same channel; the channel stays open until both are
    // gone.
    std::optional<BroadcastSender<int>> b(*a);
    a->send(1);
    a.reset();
    EXPECT_EQ(drain(rx), (std::vector<long>{1}));
    EXPECT_TRUE(rx.try_recv().is_empty());  // b still sends
    b->send(2);
    b->send(3);
    // The last sender goes while 2 and 3 are unread. They must still be delivered before the close
    // is reported.
    b.reset();
    EXPECT_EQ(rx.recv().value(), 2);
    EXPECT_EQ(rx.recv().value(), 3);
    // The blocking receive has to return here although no value will ever come. The next line
    // shows that closed is a lasting state and not a one-time result.
    EXPECT_TRUE(rx.recv().is_closed());
    EXPECT_TRUE(rx.try_recv().is_closed());
}

TEST(Broadcast, BlockingReceiveIsWokenBySendAndByClose) {
    auto [tx, rx] = make_broadcast_channel<int>(8);
    // The optional lets the test drop the only sender while the reader thread is still running,
    // which is what ends its loop.
    std::optional<BroadcastSender<int>> sender(std::move(tx));
    std::vector<long> got;
    std::thread reader([&] {
        for (;;) {
            auto r = rx.recv();
            if (r.is_closed()) return;
            // Calling value() without checking for a lag is fine here, since two sends cannot
            // overflow eight slots.
            got.push_back(r.value());
        }
    });
    sender->send(1);
    sender->send(2);
    sender.reset();
    // got is written by the reader thread without a lock, so it may be read only after the join.
    reader.join();
    EXPECT_EQ(got, (std::vector<long>{1, 2}));
}

// Runs the coroutine until it waits inside async_recv.
template <class F>
void start_waiting(asio::io_context& io, F coroutine) {
    // co_spawn takes the callable by move and keeps it until the coroutine ends, so a capturing
    // lambda may be passed as a temporary. What it captures by reference must outlive the later
    // io.run().
    asio::co_spawn(io, std::move(coroutine), asio::detached);
    // poll() runs the handlers that are ready and returns without blocking, so the coroutine is
    // left suspended at its first wait.
    io.poll();
}

TEST(BroadcastAsync, PendingReceiveIsWokenBySendFromAnotherThread) {
    asio::io_context io;
    auto [tx, rx] = make_broadcast_channel<int>(8);
    std::optional<int> got;
    start_waiting(io, [&]() -> asio::awaitable<void> { got = (co_await rx.async_recv()).value(); });
    // Proves that the coroutine is really waiting, so that the send below tests the wake-up and
    // not an immediate read.
    ASSERT_FALSE(got);
    // Joining at once means the send has finished before io.run() starts; the result is looked at
    // only after run() returns.
    std::thread([&] { tx.send(7); }).join();
    io.run();
    EXPECT_EQ(got, 7);
}

TEST(BroadcastAsync, PendingReceiveIsWokenByClose) {
    asio::io_context io;
    auto [tx, rx] = make_broadcast_channel<int>(8);
    std::optional<BroadcastSender<int>> sender(std::move(tx));
    // An optional bool separates a receive that has not completed from one that completed without
    // a close.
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
        // as_tuple hands the error back as a value instead of throwing it, so the coroutine can go
        // on to the second receive after the abort.
        auto [ec, r] =
            co_await rx.async_recv(asio::bind_cancellation_slot(signal.slot(), asio::as_tuple(asio::use_awaitable)));
        first_error = ec;
        second = (co_await rx.async_recv()).value();
    });
    signal.emit(asio::cancellation_type::terminal);
    // Lets the aborted receive complete and the coroutine move on to its second receive, which the
    // check on second then finds still waiting.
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
            // The || operator cancels the loser and waits for it to end, so a receive that ignored
            // cancellation would hang here. Nothing has been sent yet, so the timer, alternative
            // 1, has to win.
            auto first = co_await (rx.async_recv() || timer.async_wait(asio::use_awaitable));
            winner = first.index();
            tx.send(3);
            // The cancelled receive must not linger and swallow the 3; this new receive has to get
            // it.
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
    // Destroys the receiver while the coroutine is suspended inside its async_recv. The operation
    // must complete with an error, or io.run() would have nothing to resume the coroutine with.
    receiver.reset();
    io.run();
    EXPECT_EQ(error, asio::error::operation_aborted);
    EXPECT_FALSE(tx.send(1));
}

// Senders on several threads, blocking and asynchronous receivers: each
// receiver sees every sender's values in order, and whatever it did not see
// was reported as missed. Under a rule, no value that nothing supersedes is missed.
struct Message {
    int sender;
    int seq;
    // With 20,000 messages a sender, seq 0, 50, 100 and so on up to 19,950 are lasting: 400 for
    // each sender.
    bool lasting() const { return seq % 50 == 0; }
};

// Both messages are checked, because lasting and ordinary ones come from the same sender and an
// ordinary one must not push out a lasting one.
bool later_of_same_sender(const Message& newer, const Message& older) {
    return !newer.lasting() && !older.lasting() && newer.sender == older.sender;
}

class BroadcastStress : public ::testing::TestWithParam<Supersedes<Message>> {};

INSTANTIATE_TEST_SUITE_P(Rules, BroadcastStress,
                         ::testing::Values(static_cast<Supersedes<Message>>(nullptr), &later_of_same_sender));

TEST_P(BroadcastStress, ReceiversSeeOrderedValuesOrLagReports) {
    constexpr int kSenders = 4;
    constexpr int kPerSender = 20'000;
    constexpr int kBlockingReceivers = 3;
    constexpr int kAsyncReceivers = 2;
    struct Tally {
        // Starts at -1 so that a first seq of 0 counts as in order. One entry per sender, since
        // order is only promised within a sender.
        std::array<int, kSenders> last{-1, -1, -1, -1};
        std::uint64_t received = 0;
        std::uint64_t lasting = 0;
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
                // A lag leaves last untouched: gaps in seq are allowed as long as they are counted
                // here.
                missed += r.missed();
                return true;
            }
            const Message& m = r.value();
            // Equal is refused as well as smaller, so a value delivered twice also counts as out
            // of order.
            if (m.seq <= last[m.sender]) ordered = false;
            last[m.sender] = m.seq;
            ++received;
            if (m.lasting()) ++lasting;
            return true;
        }
    };

    auto [tx, rx] = make_broadcast_channel<Message>(64, GetParam());
    std::array<Tally, kBlockingReceivers + kAsyncReceivers> tallies;
    std::vector<BroadcastReceiver<Message>> receivers;
    // All receivers are in the vector before any thread or coroutine takes a reference to one; a
    // later push_back could move them.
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
    // Two threads run the same context, so a coroutine may resume on either one. run() returns
    // once both receivers have seen the close.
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
        // After this the last sender copies are gone, which closes the channel and lets the
        // receiving threads joined below come to an end.
        for (auto& t : senders) t.join();
    }
    for (auto& t : threads) t.join();

    for (const Tally& t : tallies) {
        EXPECT_TRUE(t.closed);
        EXPECT_TRUE(t.ordered);
        // Of the 80,000 messages, each one is either received or counted as missed, for every
        // receiver by itself.
        EXPECT_EQ(t.received + t.missed, static_cast<std::uint64_t>(kSenders * kPerSender));
        if (GetParam()) {
            // Four senders with 400 lasting messages each give 1,600, and none of them may be lost
            // under the rule. Without a rule they can be overwritten like any other.
            EXPECT_EQ(t.lasting, static_cast<std::uint64_t>(kSenders * kPerSender / 50));
        }
    }
}

}  // namespace
}  // namespace quenza::engine
