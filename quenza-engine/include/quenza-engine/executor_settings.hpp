#pragma once
// The engine's fixed settings, and the seams that tests replace.

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "quenza-model/errors.hpp"
#include "quenza-model/result.hpp"
#include "quenza-model/sink_config.hpp"
#include "quenza-sink/sink.hpp"

namespace quenza::engine {

struct ExecutorSettings {
    using SinkFactory = std::function<Result<sink::SharedSink, SinkError>(SinkConfig)>;

    //! Batches queued between generation and the sink writers.
    std::uint64_t batch_channel_capacity = 100;
    //! Sink writer threads per run.
    std::uint64_t consumer_count = 4;
    std::uint64_t rows_per_batch = 1000;
    //! A progress event whenever an entity's row count reaches a multiple of this (or its target).
    std::uint64_t progress_interval = 1000;
    //! How long a finished run stays in the registry (cancel still answers, late subscribers see the close).
    std::chrono::milliseconds cleanup_delay{5000};
    //! A long entity's columns are split between the run's generation thread
    //! and a helper thread (on machines with enough cores to spare one).
    bool column_helper = std::thread::hardware_concurrency() >= 4;
    //! Builds the run's sink; empty means sink::create_sink.
    SinkFactory sink_factory;
};

}  // namespace quenza::engine
