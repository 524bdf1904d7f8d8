#pragma once
// Sinks for engine tests: they keep every batch they are handed and do what
// the test scripts (fail, throw, wait at a gate).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quenza-engine/executor_settings.hpp"
#include "quenza-sink/sink.hpp"

namespace quenza::engine::testing {

struct SeenBatch {
    std::string entity_name;
    RecordBatch records;
    bool written = false;  //!< false when the scripted write failed
};

//! What a test scripts and observes; shared by the test and the sink.
class TestSinkState {
public:
    //! Decides one write: an error fails it; may also wait or throw.
    using WriteHook = std::function<std::optional<SinkError>(std::string_view entity, const RecordBatch& records,
                                                             std::uint64_t call_index)>;

    std::optional<SinkError> initialize_error;
    std::optional<SinkError> finalize_error;
    //! When set, the operation throws a std::runtime_error with this text.
    std::optional<std::string> initialize_throws;
    std::optional<std::string> finalize_throws;
    WriteHook write_hook;
    //! Runs when finalize begins, before its scripted outcome.
    std::function<void()> finalize_hook;

    std::vector<SeenBatch> batches() const;
    int initialize_calls() const;
    int finalize_calls() const;
    //! Writes seen after finalize (must stay 0).
    int writes_after_finalize() const;

    // Called by the sink.
    sink::VoidResult on_initialize();
    Result<sink::WriteResult, SinkError> on_write(std::string_view entity, RecordBatch records);
    sink::VoidResult on_finalize();

private:
    mutable std::mutex mutex_;
    std::vector<SeenBatch> batches_;
    std::uint64_t calls_ = 0;
    int initialize_calls_ = 0;
    int finalize_calls_ = 0;
    int writes_after_finalize_ = 0;
};

//! A factory for ExecutorSettings that hands out sinks bound to `state`.
ExecutorSettings::SinkFactory sink_factory_for(std::shared_ptr<TestSinkState> state);

//! A gate that writers wait at until the test opens it.
class Gate {
public:
    //! Counts the arrival and waits until open.
    void pass();
    //! Waits until `n` callers have arrived.
    void wait_for_arrivals(int n);
    void open();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int arrived_ = 0;
    bool open_ = false;
};

}  // namespace quenza::engine::testing
