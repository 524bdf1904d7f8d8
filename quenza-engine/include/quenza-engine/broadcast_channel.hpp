#pragma once
// A broadcast channel: every receiver gets every value sent after it subscribed.
//
// The channel keeps the last `capacity` values in a ring. Sending never waits:
// a receiver that falls more than `capacity` values behind loses the oldest
// ones and is told how many on its next receive ("lagged"), then continues
// from the oldest value still held. Once every sender is gone, receivers get
// what is left in the ring and then "closed". A send while nobody is
// subscribed reports false and the value is dropped.
//
// A channel made with a `Supersedes` rule loses only what a later value makes
// redundant: a value that leaves the ring before some receiver has read it is
// kept aside for that receiver unless a newer value in the ring supersedes it.
// Such a receiver gets the kept values in sending order, then the ring's; the
// lag report counts only the values it lost. The values kept aside are those
// that nothing supersedes, so their number follows the rule, not the run's length.
//
// Senders may be used from any thread. A receiver belongs to one user at a
// time: it receives blocking (`recv`, `try_recv`) or from a coroutine
// (`co_await rx.async_recv()`), with at most one asynchronous receive pending.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace quenza::engine {

//! The outcome of one receive.
template <class T>
class RecvResult {
public:
    enum class Status : std::uint8_t {
        Value,   //!< a value, in sending order
        Lagged,  //!< `missed()` values were overwritten before this receiver saw them
        Closed,  //!< every sender is gone and nothing is left to receive
        Empty,   //!< only from try_recv: nothing to receive yet
    };

    static RecvResult value(T v) { return RecvResult(Status::Value, std::move(v), 0); }
    static RecvResult lagged(std::uint64_t missed) { return RecvResult(Status::Lagged, std::nullopt, missed); }
    static RecvResult closed() { return RecvResult(Status::Closed, std::nullopt, 0); }
    static RecvResult empty() { return RecvResult(Status::Empty, std::nullopt, 0); }

    Status status() const noexcept { return status_; }
    bool has_value() const noexcept { return status_ == Status::Value; }
    bool is_lagged() const noexcept { return status_ == Status::Lagged; }
    bool is_closed() const noexcept { return status_ == Status::Closed; }
    bool is_empty() const noexcept { return status_ == Status::Empty; }
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    std::uint64_t missed() const noexcept { return missed_; }

private:
    RecvResult(Status s, std::optional<T> v, std::uint64_t missed)
        : value_(std::move(v)), missed_(missed), status_(s) {}

    std::optional<T> value_;
    std::uint64_t missed_;
    Status status_;
};

//! True when `newer`, sent after `older`, makes `older` redundant for every receiver.
template <class T>
using Supersedes = bool (*)(const T& newer, const T& older);

template <class T>
class BroadcastSender;
template <class T>
class BroadcastReceiver;

namespace detail {

//! A receiver's read position; lives on the heap so that a receiver can move
//! while an asynchronous receive of it is pending.
struct BroadcastCursor {
    std::uint64_t next = 0;      //!< sequence number of the next value to read
    std::uint64_t reported = 0;  //!< values lost before this sequence number were reported
};

template <class T>
struct PendingRecv {
    virtual ~PendingRecv() = default;
    //! Hands the result to the waiting handler on the handler's executor.
    virtual void complete(boost::system::error_code ec, RecvResult<T> result) = 0;

    BroadcastCursor* cursor = nullptr;
    std::uint64_t id = 0;
};

template <class T>
struct BroadcastState {
    BroadcastState(std::size_t capacity, Supersedes<T> rule)
        : ring(std::max<std::size_t>(capacity, 1)), supersedes(rule) {}

    std::uint64_t oldest_locked() const noexcept { return sent > ring.size() ? sent - ring.size() : 0; }

    struct Kept {
        std::uint64_t seq;
        T value;
    };
    using KeptIter = typename std::deque<Kept>::const_iterator;

    // The first value kept aside at or after `seq`.
    KeptIter kept_from(KeptIter from, std::uint64_t seq) const {
        return std::lower_bound(from, kept.cend(), seq, [](const Kept& k, std::uint64_t s) { return k.seq < s; });
    }

    // The next result for a cursor; the caller holds `mutex`.
    RecvResult<T> take_locked(BroadcastCursor& cursor) {
        const std::uint64_t oldest = oldest_locked();
        if (cursor.next < oldest) {
            // The values from `next` to `oldest` left the ring: those kept aside are
            // still delivered, the others are reported lost, once.
            const KeptIter first = kept_from(kept.cbegin(), cursor.next);
            const bool first_is_due = first != kept.cend() && first->seq < oldest;
            const std::uint64_t unreported = std::max(cursor.next, cursor.reported);
            if (unreported < oldest) {
                const KeptIter from = kept_from(first, unreported);
                const auto held = static_cast<std::uint64_t>(kept_from(from, oldest) - from);
                const std::uint64_t missed = oldest - unreported - held;
                cursor.reported = oldest;
                if (missed > 0) {
                    cursor.next = first_is_due ? first->seq : oldest;
                    return RecvResult<T>::lagged(missed);
                }
            }
            if (first_is_due) {
                cursor.next = first->seq;  // advance() moves past it
                return RecvResult<T>::value(first->value);
            }
            cursor.next = oldest;
        }
        if (cursor.next < sent) return RecvResult<T>::value(*ring[cursor.next % ring.size()]);
        return senders == 0 ? RecvResult<T>::closed() : RecvResult<T>::empty();
    }

    // Puts `value` into the ring. The value it replaces is kept aside when a receiver
    // has not read it yet and nothing newer supersedes it.
    void push_locked(T value) {
        auto& slot = ring[sent % ring.size()];
        if (supersedes && sent >= ring.size()) {
            const std::uint64_t leaving = sent - ring.size();
            if (unread_locked(leaving) && !superseded_locked(*slot, value))
                kept.push_back(Kept{leaving, std::move(*slot)});
        }
        slot = std::move(value);
        ++sent;
        forget_read_locked();
    }

    // True when some receiver has not read the value of sequence `seq`.
    bool unread_locked(std::uint64_t seq) const {
        return std::any_of(cursors.begin(), cursors.end(), [seq](const BroadcastCursor* c) { return c->next <= seq; });
    }

    // True when `incoming` or a value in the ring after `leaving` supersedes it.
    bool superseded_locked(const T& leaving, const T& incoming) const {
        if (supersedes(incoming, leaving)) return true;
        for (std::uint64_t seq = sent - ring.size() + 1; seq < sent; ++seq)
            if (supersedes(*ring[seq % ring.size()], leaving)) return true;
        return false;
    }

    // Drops the kept values that every receiver has read.
    void forget_read_locked() {
        if (kept.empty()) return;
        std::uint64_t lowest = sent;
        for (const BroadcastCursor* c : cursors) lowest = std::min(lowest, c->next);
        while (!kept.empty() && kept.front().seq < lowest) kept.pop_front();
    }

    // A value was taken: the caller advances only after a successful copy.
    static void advance(BroadcastCursor& cursor, const RecvResult<T>& r) {
        if (r.has_value()) ++cursor.next;
    }

    // Pairs every pending asynchronous receive with its result; the caller
    // holds `mutex` and completes them after releasing it.
    using Ready = std::vector<std::pair<std::unique_ptr<PendingRecv<T>>, RecvResult<T>>>;
    Ready wake_locked() {
        Ready ready;
        ready.reserve(waiters.size());
        for (auto& w : waiters) {
            RecvResult<T> r = take_locked(*w->cursor);
            advance(*w->cursor, r);
            ready.emplace_back(std::move(w), std::move(r));
        }
        waiters.clear();
        return ready;
    }

    static void complete_all(Ready& ready) {
        for (auto& [waiter, result] : ready) waiter->complete({}, std::move(result));
    }

    // Removes the pending receive with this id, if it is still waiting.
    std::unique_ptr<PendingRecv<T>> extract_locked(std::uint64_t id) {
        for (auto it = waiters.begin(); it != waiters.end(); ++it) {
            if ((*it)->id == id) {
                auto w = std::move(*it);
                waiters.erase(it);
                return w;
            }
        }
        return nullptr;
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::optional<T>> ring;  //!< the value of sequence s sits at s % capacity
    const Supersedes<T> supersedes;      //!< null: every value may be lost
    std::deque<Kept> kept;               //!< values that left the ring unread, by sequence
    std::uint64_t sent = 0;              //!< values sent so far (the next sequence number)
    std::size_t senders = 0;
    std::vector<const BroadcastCursor*> cursors;  //!< one per receiver
    std::size_t blocked = 0;                      //!< threads waiting in recv()
    std::uint64_t next_waiter_id = 1;
    std::vector<std::unique_ptr<PendingRecv<T>>> waiters;
};

template <class T, class Handler>
class PendingRecvOp final : public PendingRecv<T> {
public:
    using WorkExecutor = decltype(boost::asio::prefer(
        std::declval<boost::asio::associated_executor_t<Handler, boost::asio::system_executor>>(),
        boost::asio::execution::outstanding_work.tracked));

    explicit PendingRecvOp(Handler h)
        : handler_(std::move(h)),
          work_(boost::asio::prefer(boost::asio::get_associated_executor(handler_, boost::asio::system_executor()),
                                    boost::asio::execution::outstanding_work.tracked)) {}

    void complete(boost::system::error_code ec, RecvResult<T> result) override {
        // Always through post: the handler never runs inside send() or on the
        // sender's thread, and the cancellation slot is cleared on the
        // handler's own executor.
        boost::asio::post(work_, [h = std::move(handler_), ec, r = std::move(result)]() mutable {
            auto slot = boost::asio::get_associated_cancellation_slot(h);
            if (slot.is_connected()) slot.clear();
            std::move(h)(ec, std::move(r));
        });
    }

private:
    Handler handler_;
    WorkExecutor work_;
};

}  // namespace detail

//! Creates a channel holding the last `capacity` values (at least 1). With a
//! `supersedes` rule a receiver that falls behind loses only superseded values.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast_channel(std::size_t capacity,
                                                                           Supersedes<T> supersedes = nullptr);

template <class T>
class BroadcastSender {
public:
    BroadcastSender(const BroadcastSender& other) : state_(other.state_) { attach(); }
    BroadcastSender(BroadcastSender&& other) noexcept : state_(std::move(other.state_)) {}
    BroadcastSender& operator=(BroadcastSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~BroadcastSender() { release(); }

    //! Stores the value for every current receiver and wakes them; never waits
    //! for a receiver. False when nobody is subscribed (the value is dropped).
    bool send(T value) {
        typename detail::BroadcastState<T>::Ready ready;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->cursors.empty()) return false;
            state_->push_locked(std::move(value));
            ready = state_->wake_locked();
            if (state_->blocked) state_->cv.notify_all();
        }
        detail::BroadcastState<T>::complete_all(ready);
        return true;
    }

    //! A new receiver that gets the values sent from now on.
    BroadcastReceiver<T> subscribe() const {
        std::lock_guard lock(state_->mutex);
        // Room first: a receiver made here must not be released under the lock.
        state_->cursors.reserve(state_->cursors.size() + 1);
        BroadcastReceiver<T> rx(state_, state_->sent);
        state_->cursors.push_back(rx.cursor_.get());
        return rx;
    }

    std::size_t receiver_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->cursors.size();
    }

private:
    friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast_channel<T>(std::size_t, Supersedes<T>);
    explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> s) : state_(std::move(s)) { attach(); }

    void attach() {
        if (!state_) return;  // a copy of a moved-from handle
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void release() {
        if (!state_) return;
        typename detail::BroadcastState<T>::Ready ready;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) {
                ready = state_->wake_locked();
                state_->cv.notify_all();
            }
        }
        detail::BroadcastState<T>::complete_all(ready);
        state_.reset();
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
};

template <class T>
class BroadcastReceiver {
public:
    using Received = RecvResult<T>;

    BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
            cursor_ = std::move(other.cursor_);
        }
        return *this;
    }
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    //! A pending asynchronous receive completes with operation_aborted.
    ~BroadcastReceiver() { release(); }

    //! Waits for the next value, a lag report or the close.
    Received recv() {
        std::unique_lock lock(state_->mutex);
        for (;;) {
            Received r = state_->take_locked(*cursor_);
            if (!r.is_empty()) {
                state_->advance(*cursor_, r);
                return r;
            }
            ++state_->blocked;
            state_->cv.wait(lock);
            --state_->blocked;
        }
    }

    //! Like recv(), but answers Empty instead of waiting.
    Received try_recv() {
        std::lock_guard lock(state_->mutex);
        Received r = state_->take_locked(*cursor_);
        state_->advance(*cursor_, r);
        return r;
    }

    //! Receives asynchronously; completes with (error_code, Received) on the
    //! handler's associated executor (a coroutine's own executor), never inline.
    //! Supports per-operation cancellation (operation_aborted).
    template <class CompletionToken = boost::asio::use_awaitable_t<>>
    auto async_recv(CompletionToken&& token = {}) {
        return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, Received)>(
            [this](auto handler) { start_recv(std::move(handler)); }, token);
    }

private:
    friend class BroadcastSender<T>;
    friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast_channel<T>(std::size_t, Supersedes<T>);

    BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s, std::uint64_t next)
        : state_(std::move(s)), cursor_(std::make_unique<detail::BroadcastCursor>()) {
        cursor_->next = next;
        cursor_->reported = next;
    }

    template <class Handler>
    void start_recv(Handler handler) {
        using Op = detail::PendingRecvOp<T, Handler>;
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        std::unique_ptr<detail::PendingRecv<T>> op = std::make_unique<Op>(std::move(handler));
        std::lock_guard lock(state_->mutex);
        Received r = state_->take_locked(*cursor_);
        if (!r.is_empty()) {
            state_->advance(*cursor_, r);
            op->complete({}, std::move(r));  // posts; safe under the lock
            return;
        }
        op->cursor = cursor_.get();
        op->id = state_->next_waiter_id++;
        if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<detail::BroadcastState<T>>(state_),
                         id = op->id](boost::asio::cancellation_type type) {
                if (type == boost::asio::cancellation_type::none) return;
                auto state = weak.lock();
                if (!state) return;
                std::unique_ptr<detail::PendingRecv<T>> w;
                {
                    std::lock_guard l(state->mutex);
                    w = state->extract_locked(id);
                }
                if (w) w->complete(boost::asio::error::operation_aborted, Received::empty());
            });
        }
        state_->waiters.push_back(std::move(op));
    }

    void release() {
        if (!state_) return;
        std::unique_ptr<detail::PendingRecv<T>> mine;
        {
            std::lock_guard lock(state_->mutex);
            std::erase(state_->cursors, cursor_.get());
            state_->forget_read_locked();
            for (auto it = state_->waiters.begin(); it != state_->waiters.end(); ++it) {
                if ((*it)->cursor == cursor_.get()) {
                    mine = std::move(*it);
                    state_->waiters.erase(it);
                    break;
                }
            }
        }
        if (mine) mine->complete(boost::asio::error::operation_aborted, Received::empty());
        state_.reset();
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
    std::unique_ptr<detail::BroadcastCursor> cursor_;
};

template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast_channel(std::size_t capacity,
                                                                           Supersedes<T> supersedes) {
    auto state = std::make_shared<detail::BroadcastState<T>>(capacity, supersedes);
    BroadcastSender<T> tx(state);
    BroadcastReceiver<T> rx = tx.subscribe();
    return {std::move(tx), std::move(rx)};
}

}  // namespace quenza::engine
