#pragma once
// The engine's fixed settings, and the seams that tests replace.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "quenza-model/errors.hpp"
#include "quenza-model/result.hpp"
#include "quenza-model/sink_config.hpp"
#include "quenza-sink/sink.hpp"

namespace quenza::engine {

//! Half the cores, at most 4: the other half is for the writers.
inline std::uint32_t default_column_threads() noexcept {
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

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
    //! How many threads fill a long entity's columns: the run's generation
    //! thread and helpers (1: that thread alone). Defaults to what the machine's
    //! cores can spare beside the writers.
    std::uint32_t column_threads = default_column_threads();
    //! Builds the run's sink; empty means sink::create_sink.
    SinkFactory sink_factory;
};

}  // namespace quenza::engine
