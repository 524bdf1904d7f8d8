/*
 * Tracks which run records are still being written, with one broadcast channel per run that
 * carries no message: the table owns the sender, watchers hold receivers, and destroying the
 * sender closes the channel and wakes them. keep() hands out a numbered holder, and that holder
 * removes its entry when it is let go, assigned over or destroyed.
 */
#include "state/record_keepers.hpp"

#include <utility>

namespace quenza::api {

RecordKeeping::RecordKeeping(RecordKeeping&& other) noexcept
    : keepers_(std::move(other.keepers_)), run_id_(std::move(other.run_id_)), id_(std::exchange(other.id_, 0)) {}

RecordKeeping& RecordKeeping::operator=(RecordKeeping&& other) noexcept {
    if (this != &other) {
        // The keeping held so far must go first; overwriting the members alone would leave its
        // entry in the table with no holder to remove it.
        let_go();
        keepers_ = std::move(other.keepers_);
        run_id_ = std::move(other.run_id_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void RecordKeeping::let_go() noexcept {
    if (!keepers_) return;
    keepers_->let_go(run_id_, id_);
    // With the pointer cleared, a second call, such as the one from the destructor, returns at
    // once.
    keepers_.reset();
}

RecordKeeping RecordKeepers::keep(std::string run_id) {
    auto [sender, unused] = engine::make_broadcast_channel<std::monostate>(1);
    std::optional<engine::BroadcastSender<std::monostate>> replaced;  // released after the lock
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        auto it = held_.find(std::string_view(run_id));
        if (it == held_.end()) {
            held_.emplace(run_id, Held{id, std::move(sender)});
        } else {
            replaced.emplace(std::move(it->second.sender));
            it->second = Held{id, std::move(sender)};
        }
    }
    return RecordKeeping(shared_from_this(), std::move(run_id), id);
}

std::optional<KeepingWatch> RecordKeepers::watch(std::string_view run_id) const {
    std::lock_guard lock(mutex_);
    auto it = held_.find(run_id);
    if (it == held_.end()) return std::nullopt;
    return it->second.sender.subscribe();
}

void RecordKeepers::let_go(std::string_view run_id, std::uint64_t id) noexcept {
    std::optional<engine::BroadcastSender<std::monostate>> released;  // its watchers are woken after the lock
    {
        std::lock_guard lock(mutex_);
        auto it = held_.find(run_id);
        // If keeping 1 was replaced by keeping 2, holder 1 arrives here with id 1, finds 2 and
        // leaves the entry for holder 2.
        if (it == held_.end() || it->second.id != id) return;  // a later keeping of the same id stays
        released.emplace(std::move(it->second.sender));
        held_.erase(it);
    }
}

}  // namespace quenza::api
