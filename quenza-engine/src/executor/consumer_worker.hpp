#pragma once
// The sink writers of a run: threads that take batches from the run's channel
// and write them to the shared sink until the channel is closed and drained.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quenza-engine/bounded_channel.hpp"
#include "quenza-engine/entity_batch.hpp"
#include "quenza-sink/sink.hpp"

namespace quenza::engine::detail {

//! What the writers of one run achieved: rows written and the first failure
//! (a batch that did not reach the sink).
class WriteLedger {
public:
    void record_written(std::uint64_t rows);
    void record_failure(std::string text);

    std::uint64_t rows_written() const;
    std::optional<std::string> first_failure() const;

private:
    mutable std::mutex mutex_;
    std::uint64_t rows_written_ = 0;
    std::optional<std::string> first_failure_;
};

//! One writer: receives until the channel reports closed, writing each batch
//! under a shared lock of the sink. A failed write is logged and recorded.
//! Once `stopping` is set (the server stops) the batches still queued are
//! taken and dropped unwritten, so that the run ends with the batches in hand.
void consumer_worker(std::uint64_t worker_id, BoundedReceiver<EntityBatch> batches, sink::SharedSink sink,
                     WriteLedger& ledger, const std::atomic<bool>& stopping);

//! The writer threads of one run. Destruction joins them, so the channel's
//! sender must be gone (or closed) first.
class ConsumerWorkers {
public:
    ConsumerWorkers() = default;
    ~ConsumerWorkers();
    //! Starts `count` writers, ids in start order. Apart from construction so
    //! that, when a thread cannot be started, the error propagates and the
    //! writers already running are still joined by the destructor instead of
    //! being left joinable, which would end the process.
    void start(std::uint64_t count, BoundedReceiver<EntityBatch> batches, const sink::SharedSink& sink,
               WriteLedger& ledger, const std::atomic<bool>& stopping);
    ConsumerWorkers(const ConsumerWorkers&) = delete;
    ConsumerWorkers& operator=(const ConsumerWorkers&) = delete;

    //! Waits for every writer in start order; the failure text of each one
    //! that ended abnormally.
    std::vector<std::string> join();

private:
    struct Worker {
        std::thread thread;
        std::optional<std::string> failure;  //!< written by the thread before it ends
    };
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace quenza::engine::detail
