#pragma once
// What the generation of one entity shares with the rest of its run.

#include <atomic>
#include <string>
#include <vector>

#include "quenza-engine/bounded_channel.hpp"
#include "quenza-engine/entity_batch.hpp"
#include "quenza-engine/executor_settings.hpp"
#include "quenza-engine/run_registry.hpp"
#include "quenza-engine/workload.hpp"

namespace quenza::engine::detail {

inline constexpr std::string_view kLogTarget = "quenza_engine::executor";

//! Views of the run's state, all owned by execute(). Every field is used from
//! the run's generation thread only, except the channel and the flag.
struct RunContext {
    const ExecutorSettings& settings;
    ProgressSender& progress;
    const std::atomic<bool>& cancel_flag;
    BoundedSender<EntityBatch>& batches;
    std::vector<Workload>& workloads;
    const std::atomic<bool>& stopping;  //!< the server stops: the run ends as cancelled, unfinalized

    bool cancelled() const noexcept {
        return cancel_flag.load(std::memory_order_seq_cst) || stopping.load(std::memory_order_seq_cst);
    }
};

}  // namespace quenza::engine::detail
