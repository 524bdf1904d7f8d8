/*
 * Keeps a progress sender and a cancel flag for each run id, in two maps with a lock each.
 * Registration fills both maps, subscribers and cancellers look their run up, and remove drops
 * both entries. The maps are held through shared pointers, so the handles given out and the
 * registry's state outlive any single caller.
 */
#include "quenza-engine/run_registry.hpp"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "quenza-engine/keyed_hash.hpp"
#include "quenza-model/log.hpp"

namespace quenza::engine {
namespace {

constexpr std::string_view kTarget = "quenza_engine::executor";

template <class V>
struct LockedMap {
    std::shared_mutex mutex;
    std::unordered_map<std::string, V, detail::KeyedStringHash, std::equal_to<>> map;

    //! A copy of the entry's value, or nothing.
    std::optional<V> get(std::string_view key) {
        std::shared_lock lock(mutex);
        auto it = map.find(key);
        if (it == map.end()) return std::nullopt;
        return it->second;
    }
    // Inserts or replaces. After the swap `old` holds the previous value, and since it is declared
    // outside the inner block it is destroyed once the lock is gone.
    void put(std::string_view key, V value) {
        // The replaced value is released after the lock: releasing a sender
        // may complete waiting receivers.
        V old = std::move(value);
        {
            std::unique_lock lock(mutex);
            auto it = map.find(key);
            if (it == map.end()) map.emplace(std::string(key), std::move(old));
            else std::swap(it->second, old);
        }
    }
    void erase(std::string_view key) {
        // Declared outside the locked block for the same reason as in put: the removed value is
        // destroyed after unlocking.
        std::optional<V> old;
        {
            std::unique_lock lock(mutex);
            auto it = map.find(key);
            if (it == map.end()) return;
            old.emplace(std::move(it->second));
            map.erase(it);
        }
    }
};

ProgressSender new_progress_sender() {
    // The first receiver is not needed: subscribers attach through the sender.
    return make_progress_channel().first;
}

CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace

// True only for two Progress events of the same entity: a newer one for "e1" supersedes an older
// one for "e1", but not one for "e2", and no other kind of event supersedes or is superseded.
bool progress_supersedes(const ProgressEvent& newer, const ProgressEvent& older) {
    const auto* later = std::get_if<progress::Progress>(&newer);
    const auto* earlier = std::get_if<progress::Progress>(&older);
    return later && earlier && later->entity_id == earlier->entity_id;
}

std::pair<ProgressSender, ProgressReceiver> make_progress_channel() {
    return make_broadcast_channel<ProgressEvent>(kProgressChannelCapacity, &progress_supersedes);
}

struct RunRegistry::SenderMap : LockedMap<ProgressSender> {};
struct RunRegistry::FlagMap : LockedMap<CancelFlag> {};

RunRegistry::RunRegistry() : senders_(std::make_shared<SenderMap>()), flags_(std::make_shared<FlagMap>()) {}

// Registering an id again replaces both entries: a holder of the earlier flag no longer sees
// cancel for that id.
void RunRegistry::register_run(std::string_view run_id) {
    senders_->put(run_id, new_progress_sender());
    flags_->put(run_id, new_cancel_flag());
}

std::optional<ProgressReceiver> RunRegistry::subscribe_progress(std::string_view run_id) const {
    // Subscribing under the shared lock avoids copying the sender and keeps the entry from being
    // erased meanwhile.
    std::shared_lock lock(senders_->mutex);
    auto it = senders_->map.find(run_id);
    if (it == senders_->map.end()) return std::nullopt;
    return it->second.subscribe();
}

// Reaches only the runs registered at this moment; a flag created later starts as false.
void RunRegistry::cancel_all() const {
    std::shared_lock lock(flags_->mutex);
    for (auto& [run_id, flag] : flags_->map) flag->exchange(true, std::memory_order_seq_cst);
}

// The result says whether the run is known, not whether this call was the first to cancel it.
bool RunRegistry::cancel(std::string_view run_id) const {
    std::shared_lock lock(flags_->mutex);
    auto it = flags_->map.find(run_id);
    if (it == flags_->map.end()) return false;
    it->second->exchange(true, std::memory_order_seq_cst);
    return true;
}

// A run that was never registered gets its channel here, so the caller always has a sender to use.
ProgressSender RunRegistry::progress_sender(std::string_view run_id) {
    if (auto found = senders_->get(run_id)) return std::move(*found);
    ProgressSender fresh = new_progress_sender();
    senders_->put(run_id, fresh);
    return fresh;
}

CancelFlag RunRegistry::cancel_flag(std::string_view run_id) {
    if (auto found = flags_->get(run_id)) return std::move(*found);
    CancelFlag fresh = new_cancel_flag();
    flags_->put(run_id, fresh);
    return fresh;
}

// An unknown id is harmless, as erase returns early. Code that still holds the run's flag keeps it
// alive through its shared pointer.
void RunRegistry::remove(std::string_view run_id) {
    flags_->erase(run_id);
    senders_->erase(run_id);
    log::debug(kTarget, "Cleaned up run {}", run_id);
}

}  // namespace quenza::engine
