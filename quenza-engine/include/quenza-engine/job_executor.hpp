#pragma once
// The generation engine: executes runs of generation jobs.
//
// One executor serves the whole process. It keeps the registry of known runs
// (progress channels and cancel flags) and executes a run with execute():
// rows are generated on the calling thread, written by consumer threads of
// the run's own, and progress is published on the run's channel. Sinks block,
// so a run never executes on the threads that run the I/O executor;
// async_execute() moves it onto a thread of its own.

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

    //! Executes one run on the calling thread and returns when the sink is finalized.
    //! Fails only when the sink cannot be created or initialized.
    ExecuteResult execute(const DataGenJob& job, std::string run_id, const VolumeMap& volumes);

    //! execute() on a thread of its own; resumes the awaiting coroutine on its executor.
    boost::asio::awaitable<ExecuteResult> async_execute(std::shared_ptr<const DataGenJob> job, std::string run_id,
                                                        VolumeMap volumes);

    const ExecutorSettings& settings() const noexcept { return settings_; }

private:
    struct RunThreads;

    boost::asio::any_io_executor io_;
    ExecutorSettings settings_;
    RunRegistry registry_;
    std::unique_ptr<RunThreads> threads_;
};

}  // namespace quenza::engine
