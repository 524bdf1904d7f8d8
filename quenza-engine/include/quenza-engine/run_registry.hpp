#pragma once
// The runs the engine knows: a cancel flag and a progress channel per run id.
//
// A registry is a cheap handle: copies share the same two maps, each behind
// its own lock, so that a run's clean-up can outlive the call that ended it.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quenza-engine/broadcast_channel.hpp"
#include "quenza-model/progress_event.hpp"

namespace quenza::engine {

using ProgressSender = BroadcastSender<ProgressEvent>;
using ProgressReceiver = BroadcastReceiver<ProgressEvent>;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

//! Room of a run's progress channel, in events.
inline constexpr std::size_t kProgressChannelCapacity = 64;

//! True when `newer` and `older` are progress events of the same entity: the later one
//! sets every field of the entity's record that the earlier one set. No other event is
//! ever superseded: each one changes a state (of the run or of an entity).
bool progress_supersedes(const ProgressEvent& newer, const ProgressEvent& older);

//! A run's progress channel. A receiver that falls behind loses progress events that a
//! later one of the same entity supersedes, and nothing else; the engine never waits.
std::pair<ProgressSender, ProgressReceiver> make_progress_channel();

class RunRegistry {
public:
    RunRegistry();

    //! A fresh channel and flag for the run, replacing any previous entries
    //! (the old channel closes when that was its last sender).
    void register_run(std::string_view run_id);
    //! A receiver of the run's events from now on, or nothing for an unknown run.
    std::optional<ProgressReceiver> subscribe_progress(std::string_view run_id) const;
    //! Sets the run's flag; false for an unknown run.
    bool cancel(std::string_view run_id) const;
    //! Sets the flag of every run.
    void cancel_all() const;

    //! A second sender of the run's channel, created and registered when absent.
    ProgressSender progress_sender(std::string_view run_id);
    //! The run's flag, created and registered when absent.
    CancelFlag cancel_flag(std::string_view run_id);
    //! Forgets the run: its flag first, then its sender.
    void remove(std::string_view run_id);

private:
    struct SenderMap;
    struct FlagMap;
    std::shared_ptr<SenderMap> senders_;
    std::shared_ptr<FlagMap> flags_;
};

}  // namespace quenza::engine
