/*
 * Drains a run's batch queue into its sink on several threads. Each worker takes batches from its
 * own copy of the receiver until recv() yields nothing, and reports row counts and failures to one
 * mutex-guarded ledger shared by all workers. The ledger and the stop flag are held by reference,
 * so both must outlive the join.
 */
#include "consumer_worker.hpp"

#include <exception>

#include "quenza-model/log.hpp"
#include "run_context.hpp"

namespace quenza::engine::detail {

void WriteLedger::record_written(std::uint64_t rows) {
    std::lock_guard lock(mutex_);
    rows_written_ += rows;
}

void WriteLedger::record_failure(std::string text) {
    std::lock_guard lock(mutex_);
    // Later failures are dropped: if two workers fail, the text that took the lock first stays.
    if (!first_failure_) first_failure_ = std::move(text);
}

std::uint64_t WriteLedger::rows_written() const {
    std::lock_guard lock(mutex_);
    return rows_written_;
}

std::optional<std::string> WriteLedger::first_failure() const {
    std::lock_guard lock(mutex_);
    return first_failure_;
}

void consumer_worker(std::uint64_t worker_id, BoundedReceiver<EntityBatch> batches, sink::SharedSink sink,
                     WriteLedger& ledger, const std::atomic<bool>& stopping) {
    log::debug(kLogTarget, "Consumer worker {} started", worker_id);
    while (std::optional<EntityBatch> batch = batches.recv()) {
        // Once stopping is set, batches are still received but discarded, so the queue empties
        // without further writes.
        if (stopping.load(std::memory_order_relaxed)) continue;
        sink.with_shared([&](sink::Sink& s) {
            // Only the records are moved out; entity_name stays intact for the log lines below.
            auto written = s.write_batch(batch->entity_name, std::move(batch->records));
            if (written) {
                ledger.record_written(written->records_written);
                log::debug(kLogTarget, "Worker {}: wrote {} records to '{}'", worker_id, written->records_written,
                           batch->entity_name);
            } else {
                log::error(kLogTarget, "Worker {}: write failed for '{}': {}", worker_id, batch->entity_name,
                           written.error());
                // A returned error does not end the worker, which goes on to the next batch; only
                // an exception does.
                ledger.record_failure(written.error().message());
            }
        });
    }
    log::debug(kLogTarget, "Consumer worker {} finished", worker_id);
}

void ConsumerWorkers::start(std::uint64_t count, BoundedReceiver<EntityBatch> batches, const sink::SharedSink& sink,
                            WriteLedger& ledger, const std::atomic<bool>& stopping) {
    workers_.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t id = 0; id < count; ++id) {
        auto worker = std::make_unique<Worker>();
        // The Worker lives on the heap, so this pointer stays valid when its unique_ptr moves into
        // the vector.
        Worker* w = worker.get();
        w->thread = std::thread([w, id, rx = batches, sink, &ledger, &stopping]() mutable {
            // A writer that throws ends, like a task that fails: its batch is
            // lost and the other writers drain the channel.
            try {
                consumer_worker(id, std::move(rx), std::move(sink), ledger, stopping);
            } catch (const std::exception& e) {
                w->failure = e.what();
            } catch (...) {
                w->failure = "unknown exception";
            }
            if (w->failure) ledger.record_failure("Consumer task failed: " + *w->failure);
        });
        workers_.push_back(std::move(worker));
    }
}

ConsumerWorkers::~ConsumerWorkers() { join(); }

std::vector<std::string> ConsumerWorkers::join() {
    std::vector<std::string> failures;
    for (auto& w : workers_) {
        // Skipping joined threads lets the destructor run after an explicit join(); a second call
        // returns an empty list.
        if (!w->thread.joinable()) continue;
        w->thread.join();
        // Reading failure needs no lock, since the thread that wrote it has ended.
        if (w->failure) failures.push_back(*w->failure);
    }
    return failures;
}

}  // namespace quenza::engine::detail
