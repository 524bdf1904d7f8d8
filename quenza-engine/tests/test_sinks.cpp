/*
 * Gives the executor a sink that records what it receives and fails or blocks on demand. Each
 * TestSink only forwards to a shared TestSinkState, so the record outlives the sink. Counters and
 * batches are guarded by a mutex, but hooks are read and called outside it and must be set before
 * the run starts. A hook can hold writers in Gate::pass() until the test calls open().
 */
#include "test_sinks.hpp"

#include <stdexcept>

namespace quenza::engine::testing {
namespace {

class TestSink final : public sink::Sink {
public:
    explicit TestSink(std::shared_ptr<TestSinkState> s) : state_(std::move(s)) {}
    sink::VoidResult initialize() override { return state_->on_initialize(); }
    Result<sink::WriteResult, SinkError> write_batch(std::string_view entity, RecordBatch records) override {
        return state_->on_write(entity, std::move(records));
    }
    sink::VoidResult finalize() override { return state_->on_finalize(); }
    SinkType sink_type() const override { return SinkType::Json; }
    sink::VoidResult test_connection() override { return {}; }

private:
    std::shared_ptr<TestSinkState> state_;
};

}  // namespace

std::vector<SeenBatch> TestSinkState::batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
}
int TestSinkState::initialize_calls() const {
    std::lock_guard lock(mutex_);
    return initialize_calls_;
}
int TestSinkState::finalize_calls() const {
    std::lock_guard lock(mutex_);
    return finalize_calls_;
}
int TestSinkState::writes_after_finalize() const {
    std::lock_guard lock(mutex_);
    return writes_after_finalize_;
}

sink::VoidResult TestSinkState::on_initialize() {
    std::lock_guard lock(mutex_);
    // Counted before the checks, so failed calls count too; a configured throw wins over a
    // configured error.
    ++initialize_calls_;
    if (initialize_throws) throw std::runtime_error(*initialize_throws);
    if (initialize_error) return make_err(*initialize_error);
    return {};
}

Result<sink::WriteResult, SinkError> TestSinkState::on_write(std::string_view entity, RecordBatch records) {
    std::uint64_t call = 0;
    {
        std::lock_guard lock(mutex_);
        // Numbers writes from 0 by arrival, while batches_ fills by completion; with several
        // writers the two orders can differ.
        call = calls_++;
        if (finalize_calls_ > 0) ++writes_after_finalize_;
    }
    std::optional<SinkError> failure;
    // Called without the lock: a hook waiting in a gate would otherwise keep the other writers
    // from arriving.
    if (write_hook) failure = write_hook(entity, records, call);
    // Taken before records is moved into the list.
    const std::uint64_t rows = records.size();
    std::lock_guard lock(mutex_);
    batches_.push_back(SeenBatch{std::string(entity), std::move(records), !failure});
    if (failure) return make_err(*failure);
    return sink::WriteResult{rows, 0, std::nullopt, std::nullopt, 0};
}

sink::VoidResult TestSinkState::on_finalize() {
    // Runs before the count goes up, so writes that arrive during the hook are not counted as
    // late.
    if (finalize_hook) finalize_hook();
    std::lock_guard lock(mutex_);
    ++finalize_calls_;
    if (finalize_throws) throw std::runtime_error(*finalize_throws);
    if (finalize_error) return make_err(*finalize_error);
    return {};
}

ExecutorSettings::SinkFactory sink_factory_for(std::shared_ptr<TestSinkState> state) {
    return [state](SinkConfig) -> Result<sink::SharedSink, SinkError> {
        return sink::SharedSink(std::make_unique<TestSink>(state));
    };
}

void Gate::pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    // Writers and the test wait on the same condition variable; waking just one could pick a
    // writer that still has to wait.
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
}

void Gate::wait_for_arrivals(int n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return arrived_ >= n; });
}

void Gate::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
}

}  // namespace quenza::engine::testing
