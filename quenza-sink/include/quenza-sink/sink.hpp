#pragma once
// The sink interface: every destination of generated rows.
//
// Sink operations block (file I/O, database round trips): callers run them on
// threads that serve nothing else, never on the threads that answer HTTP.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "quenza-model/enums.hpp"
#include "quenza-model/errors.hpp"
#include "quenza-model/record_batch.hpp"
#include "quenza-model/result.hpp"

namespace quenza::sink {

struct WriteResult {
    std::uint64_t records_written = 0;
    std::uint64_t records_failed = 0;
    std::optional<std::uint64_t> bytes_written;
    std::optional<std::string> file_path;
    std::uint64_t duration_ms = 0;
};

using VoidResult = Result<void, SinkError>;

class Sink {
public:
    virtual ~Sink() = default;
    //! Prepares the destination (creates the output directory, connects).
    virtual VoidResult initialize() = 0;
    //! Writes or buffers one batch of one entity; may run on several threads at once.
    virtual Result<WriteResult, SinkError> write_batch(std::string_view entity_name, RecordBatch records) = 0;
    //! Ends the run for this sink (buffering sinks write their files here).
    virtual VoidResult finalize() = 0;
    virtual SinkType sink_type() const = 0;
    //! Checks that the destination is usable, without touching the sink's state.
    virtual VoidResult test_connection() = 0;
};

//! A reference-counted handle to one sink behind a read-write lock: exclusive
//! around initialize and finalize, shared around write_batch and test_connection.
class SharedSink {
public:
    explicit SharedSink(std::unique_ptr<Sink> sink) : state_(std::make_shared<State>(std::move(sink))) {}

    template <class F>
    decltype(auto) with_exclusive(F&& f) const {
        std::unique_lock lock(state_->mutex);
        return std::forward<F>(f)(*state_->sink);
    }
    template <class F>
    decltype(auto) with_shared(F&& f) const {
        std::shared_lock lock(state_->mutex);
        return std::forward<F>(f)(*state_->sink);
    }
    SinkType sink_type() const { return state_->sink->sink_type(); }

private:
    struct State {
        explicit State(std::unique_ptr<Sink> s) : sink(std::move(s)) {}
        std::shared_mutex mutex;
        std::unique_ptr<Sink> sink;
    };
    std::shared_ptr<State> state_;
};

}  // namespace quenza::sink
