#include "fetch_request.hpp"

#include <string_view>
#include <utility>

#include "corvane-ipc/http_commands.hpp"

namespace corvane::ipc::detail {

using quenza::json::Value;

void FetchRequest::set_head(Value head) {
    update([&] { head_ = std::move(head); });
}

bool FetchRequest::add_body(std::string_view data) {
    bool kept = true;
    update([&] {
        if (released_.load()) return;  // nobody reads it any more
        // A full body waits for the page's read.
        if (!body_.empty() && body_.size() + data.size() > kFetchUnreadLimit) {
            held_ = true;
            kept = false;
            return;
        }
        body_.append(data);
    });
    return kept;
}

bool FetchRequest::holding() const {
    std::lock_guard lock(mutex_);
    return held_;
}

bool FetchRequest::resume_after_read() {
    std::lock_guard lock(mutex_);
    if (!held_ || !body_.empty()) return false;  // not until the page has read
    held_ = false;
    return true;
}

void FetchRequest::complete() {
    update([&] { done_ = true; });
}

void FetchRequest::fail(std::string text) {
    update([&] {
        if (!failed_) failed_ = std::move(text);
    });
}

void FetchRequest::release() {
    // Before the lock: every answer decided from here on sees it, and a
    // waiting call is woken by the update.
    released_.store(true);
    update([&] { std::string().swap(body_); });
    // The transfer then lets go of its connection.
    wake_transfer_();
}

std::optional<HeadAnswer> FetchRequest::head_answer(std::uint64_t& seen) const {
    std::lock_guard lock(mutex_);
    if (released_.load()) return HeadAnswer(quenza::make_err(std::string(kRequestCancelled)));
    if (head_) return HeadAnswer(*head_);
    if (failed_) return HeadAnswer(quenza::make_err(*failed_));
    seen = version_;
    return std::nullopt;
}

std::optional<BodyRead> FetchRequest::take_body(std::uint64_t& seen) {
    BodyChunk chunk;
    bool was_held = false;
    {
        std::lock_guard lock(mutex_);
        // Whatever had arrived: the body was dropped with the release.
        if (released_.load()) return BodyRead(quenza::make_err(std::string(kRequestCancelled)));
        if (failed_) return BodyRead(quenza::make_err(*failed_));
        if (body_.empty() && !done_) {
            seen = version_;
            return std::nullopt;
        }
        chunk.data.swap(body_);
        chunk.done = done_;
        was_held = held_;
    }
    if (was_held) wake_transfer_();  // there is room again: the transfer goes on
    return BodyRead(std::move(chunk));
}

void FetchRequest::when_changed(std::uint64_t seen, std::function<void()> resume) {
    std::unique_lock lock(mutex_);
    if (version_ != seen) {
        lock.unlock();
        resume();
        return;
    }
    waiters_.push_back(std::move(resume));
}

std::size_t FetchRequest::waiters() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

FetchRequest::Arrived FetchRequest::arrived() const {
    std::lock_guard lock(mutex_);
    return {body_.size(), done_};
}

}  // namespace corvane::ipc::detail
