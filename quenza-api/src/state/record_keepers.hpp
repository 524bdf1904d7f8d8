#pragma once
// Who keeps a run's record up to date. A run's progress listener holds the run's
// keeping while it applies the run's events, and lets go once the record holds the
// run's end. A progress stream that has the run's end event in hand watches the
// keeping and sends the end only after it was let go, so that a client that reads
// the record once its stream has ended always finds the run's outcome there.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "quenza-engine/broadcast_channel.hpp"
#include "quenza-engine/keyed_hash.hpp"

namespace quenza::api {

//! Reports "closed" once the keeping it watches was let go; it never carries a value.
using KeepingWatch = engine::BroadcastReceiver<std::monostate>;

class RecordKeepers;

//! A listener's hold on its run's record. Letting go, explicitly or by destruction
//! (a listener that ends for any reason), wakes every watcher.
class RecordKeeping {
public:
    RecordKeeping() = default;
    RecordKeeping(RecordKeeping&& other) noexcept;
    RecordKeeping& operator=(RecordKeeping&& other) noexcept;
    RecordKeeping(const RecordKeeping&) = delete;
    RecordKeeping& operator=(const RecordKeeping&) = delete;
    ~RecordKeeping() { let_go(); }

    void let_go() noexcept;

private:
    friend class RecordKeepers;
    RecordKeeping(std::shared_ptr<RecordKeepers> keepers, std::string run_id, std::uint64_t id)
        : keepers_(std::move(keepers)), run_id_(std::move(run_id)), id_(id) {}

    std::shared_ptr<RecordKeepers> keepers_;
    std::string run_id_;
    std::uint64_t id_ = 0;
};

//! The keepings of all runs; shared by the listeners and the streams.
class RecordKeepers : public std::enable_shared_from_this<RecordKeepers> {
public:
    //! Takes the run's keeping (replacing an earlier one of the same run id).
    RecordKeeping keep(std::string run_id);
    //! A watch of the run's keeping; nothing when nobody keeps the run's record
    //! (the listener has let go, or the run never had one).
    std::optional<KeepingWatch> watch(std::string_view run_id) const;

private:
    friend class RecordKeeping;
    void let_go(std::string_view run_id, std::uint64_t id) noexcept;

    struct Held {
        std::uint64_t id;
        engine::BroadcastSender<std::monostate> sender;
    };
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::unordered_map<std::string, Held, engine::detail::KeyedStringHash, std::equal_to<>> held_;
};

}  // namespace quenza::api
