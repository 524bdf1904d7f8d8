#pragma once
// The generation engine: executes runs of generation jobs.
//
// One executor serves the whole process. It keeps the registry of known runs
// (progress channels and cancel flags) and executes a run with execute():
// rows are generated on the calling thread, written by consumer threads of
// the run's own, and progress is published on the run's channel. Sinks block,
// so a run never executes on the threads that run the I/O executor;
// async_execute() moves it onto a thread of its own.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "quenza-engine/execution_result.hpp"
#include "quenza-engine/executor_settings.hpp"
#include "quenza-engine/run_registry.hpp"
#include "quenza-model/errors.hpp"
#include "quenza-model/job.hpp"
#include "quenza-model/result.hpp"

namespace quenza::engine {

namespace detail {
class RunOutcome;
}

using ExecuteResult = Result<ExecutionResult, ExecutionError>;

class JobExecutor {
public:
    //! `io` runs the clean-up timers and completes async_execute.
    explicit JobExecutor(boost::asio::any_io_executor io, ExecutorSettings settings = {});
    //! Waits for the runs started by async_execute.
    ~JobExecutor();
    JobExecutor(const JobExecutor&) = delete;
    JobExecutor& operator=(const JobExecutor&) = delete;

    //! Prepares a run before it executes: a progress channel and a cancel flag.
    void register_run(std::string_view run_id);
    //! A receiver of the run's events sent from now on; nothing for an unknown run.
    std::optional<ProgressReceiver> subscribe_progress(std::string_view run_id) const;
    //! Asks the run to stop; false for an unknown run (or one cleaned up already).
    bool cancel(std::string_view run_id) const;
    //! The server stops: every run, also one that starts later, ends as cancelled
    //! once its writers finish the batches in hand. Batches still queued are dropped
    //! and sinks are not finalized, so files written at a sink's end never appear.
    void stop();
    bool stopping() const noexcept { return stopping_.load(std::memory_order_seq_cst); }
    //! Runs started by async_execute that have not ended yet.
    std::size_t running_runs() const;

    //! Executes one run on the calling thread and returns when the sink is finalized.
    //! Fails only when the sink cannot be created or initialized.
    ExecuteResult execute(const DataGenJob& job, std::string run_id, const VolumeMap& volumes);

    //! execute() on a thread of its own; resumes the awaiting coroutine on its executor.
    boost::asio::awaitable<ExecuteResult> async_execute(std::shared_ptr<const DataGenJob> job, std::string run_id,
                                                        VolumeMap volumes);

    const ExecutorSettings& settings() const noexcept { return settings_; }

private:
    struct RunThreads;

    //! Creates the run's sink, refuses one that would give two entities one file that
    //! holds one entity, and initializes it.
    Result<sink::SharedSink, ExecutionError> open_sink(const DataGenJob& job, const VolumeMap& volumes) const;
    //! Generates every entity into the sink through the run's writers and joins them;
    //! the first write that failed, if any.
    std::optional<std::string> generate(const DataGenJob& job, const VolumeMap& volumes, const sink::SharedSink& sink,
                                        const std::atomic<bool>& cancel_flag, detail::RunOutcome& outcome,
                                        ExecutionResult& result);
    //! Finalizes the sink; a lost write or a failed finalize fails the run.
    void finalize_sink(const sink::SharedSink& sink, std::optional<std::string> write_failure,
                       detail::RunOutcome& outcome);

    boost::asio::any_io_executor io_;
    ExecutorSettings settings_;
    RunRegistry registry_;
    std::atomic<bool> stopping_{false};
    std::unique_ptr<RunThreads> threads_;
};

}  // namespace quenza::engine
