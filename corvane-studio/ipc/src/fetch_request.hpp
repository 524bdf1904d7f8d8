#pragma once
// One HTTP request of the page: what its transfer and the page's calls share
// (the head, the body bytes that arrived and wait for the page's next read,
// how the transfer ended). It is kept in the page's table under the document
// that made it (page_resources.hpp).
//
// Released (the page cancels it, its document goes, the shell stops: every
// route passes release()), a request answers "request cancelled" to every
// call still to be answered, whether or not its body had all arrived; what it
// kept is dropped at once. A read never reports "done" for bytes it did not
// deliver. Every answer is decided here, under the request's lock, so a call
// that found the request before its release and answers after it still sees it.
//
// Threads: the transfer's side runs on the transfer loop's thread, the page's
// side on the runtime's workers, the release on whichever thread ends the
// document; all of them at once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane-ipc/page_resources.hpp"
#include "quenza-model/json/value.hpp"
#include "quenza-model/result.hpp"

namespace corvane::ipc::detail {

//! What a released request answers to every call.
inline constexpr std::string_view kRequestCancelled = "request cancelled";

//! What one read of the body takes.
struct BodyChunk {
    std::string data;   //!< every byte that arrived since the last read
    bool done = false;  //!< the body is complete: nothing follows
};

//! fetch's answer: the head, or why there is none.
using HeadAnswer = quenza::Result<quenza::json::Value, std::string>;
//! A read's answer: what it takes, or why the body ends without it.
using BodyRead = quenza::Result<BodyChunk, std::string>;

class FetchRequest final : public PageResource {
public:
    //! `wake_transfer` makes the transfer look at the request again: it is
    //! released, or the page has read a body the transfer held back.
    explicit FetchRequest(std::function<void()> wake_transfer) : wake_transfer_(std::move(wake_transfer)) {}

    // ---- the transfer's side ----
    //! True once released: the transfer is to end where it is.
    bool released() const { return released_.load(); }
    //! The head of the final response has arrived: what fetch answers.
    void set_head(quenza::json::Value head);
    //! Keeps body bytes for the page's next read. False when they do not fit
    //! beside those still unread (kFetchUnreadLimit): the transfer holds them
    //! back until the page has read (holding() is true meanwhile).
    bool add_body(std::string_view data);
    //! True while the transfer holds body bytes back for the page.
    bool holding() const;
    //! True once the page has read what waited while the transfer held back:
    //! the transfer goes on, and holds back no more.
    bool resume_after_read();
    //! The whole body has arrived.
    void complete();
    //! The transfer failed with `text`, unless it had failed already.
    void fail(std::string text);

    // ---- the page's side ----
    //! Answers every waiting call with "request cancelled" and drops the body.
    void release() override;
    //! What fetch answers: the head, or why there is none; nothing while
    //! neither is known, with the version seen then in `seen`.
    std::optional<HeadAnswer> head_answer(std::uint64_t& seen) const;
    //! What a read of the body answers: every byte that arrived since the last
    //! read, or why the body ends without them; nothing while no byte waits
    //! and the body has not ended, with the version seen then in `seen`.
    std::optional<BodyRead> take_body(std::uint64_t& seen);

    //! Calls `resume` once the request has changed after version `seen`, at
    //! once when it has already.
    void when_changed(std::uint64_t seen, std::function<void()> resume);
    //! How many calls wait for a change right now.
    std::size_t waiters() const;

    //! How the body stands, read or not (diagnostics).
    struct Arrived {
        std::size_t unread = 0;  //!< bytes waiting for the next read
        bool complete = false;   //!< the whole body has arrived
    };
    Arrived arrived() const;

private:
    // Applies `change` under the lock and resumes every waiter.
    template <class F>
    void update(F&& change) {
        std::vector<std::function<void()>> wake;
        {
            std::lock_guard lock(mutex_);
            change();
            ++version_;
            wake.swap(waiters_);
        }
        for (auto& w : wake) w();
    }

    const std::function<void()> wake_transfer_;
    std::atomic<bool> released_{false};

    mutable std::mutex mutex_;
    std::uint64_t version_ = 0;                   // under mutex_, counts the changes
    std::vector<std::function<void()>> waiters_;  // under mutex_
    std::optional<quenza::json::Value> head_;     // under mutex_
    std::optional<std::string> failed_;           // under mutex_: the transfer's error (before or after the head)
    std::string body_;                            // under mutex_: arrived and not yet read
    bool done_ = false;                           // under mutex_: the body is complete
    bool held_ = false;                           // under mutex_: the transfer waits until the page reads
};

}  // namespace corvane::ipc::detail
