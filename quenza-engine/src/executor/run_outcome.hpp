#pragma once
// The owner of a run's outcome and of its clean-up.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "quenza-engine/execution_result.hpp"
#include "quenza-engine/run_registry.hpp"
#include "quenza-model/errors.hpp"

namespace quenza::engine::detail {

// Schedules the forgetting of a run's registry entries once, when the run ends.
class RunCleanup {
public:
    RunCleanup(boost::asio::any_io_executor io, RunRegistry registry, std::string run_id,
               std::chrono::milliseconds delay)
        : io_(std::move(io)), registry_(std::move(registry)), run_id_(std::move(run_id)), delay_(delay) {}
    ~RunCleanup();
    RunCleanup(const RunCleanup&) = delete;
    RunCleanup& operator=(const RunCleanup&) = delete;

private:
    boost::asio::any_io_executor io_;
    RunRegistry registry_;
    std::string run_id_;
    std::chrono::milliseconds delay_;
};

// The one owner of a run's outcome. Every run ends with exactly one of the events
// cancelled, error and complete. Complete and cancelled go out once the run's sink has
// finished, so that a client told either finds every file in place; a cancel only marks
// the run until then, and a sink that fails to finish turns a cancelled run into a
// failed one, told by its error. A failure tells its error at once unless the run's end
// was already told; Failed is final. When the owner goes (however execute ends, an
// exception included) a run that told nobody its end sends an error, and the run's
// registry entries are scheduled to be forgotten, so that its channel still closes for
// its subscribers.
class RunOutcome {
public:
    RunOutcome(ProgressSender progress, std::string job_id, std::string run_id, boost::asio::any_io_executor io,
               RunRegistry registry, std::chrono::milliseconds cleanup_delay)
        : progress_(std::move(progress)),
          job_id_(std::move(job_id)),
          run_id_(run_id),
          cleanup_(std::move(io), std::move(registry), std::move(run_id), cleanup_delay) {}
    ~RunOutcome();
    RunOutcome(const RunOutcome&) = delete;
    RunOutcome& operator=(const RunOutcome&) = delete;

    ProgressSender& progress() noexcept { return progress_; }
    RunStatus status() const noexcept { return status_; }

    //! Running -> Cancelled; its event waits for finished().
    void cancelled();
    //! -> Failed, with an error event unless the run already sent its terminal event;
    //! `entity_id` names the entity whose generation failed, if it was one.
    void failed(std::string text, std::optional<std::string> entity_id = std::nullopt);
    //! The sink has finished (or is left unfinished, the server stopping): a running run
    //! becomes Completed and tells complete, a cancelled one tells cancelled.
    void finished(std::uint64_t total_rows, std::uint64_t duration_ms, std::uint64_t entities);
    //! Copies the status and the error into the run's result.
    void record(ExecutionResult& result) const;

private:
    void tell(ProgressEvent event);

    ProgressSender progress_;
    std::string job_id_;
    std::string run_id_;
    RunCleanup cleanup_;  //!< scheduled when the outcome goes, after its event
    RunStatus status_ = RunStatus::Running;
    std::optional<std::string> error_;
    bool told_ = false;
};

}  // namespace quenza::engine::detail
