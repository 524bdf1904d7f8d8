/*
 * Settles how a run ends and tells its subscribers once. The status moves from Running to
 * Cancelled, Completed or Failed, while told_ guards against a second closing event. When the
 * outcome is destroyed untold it sends an error, and its RunCleanup then removes the registry
 * entries after a delay.
 */
#include "run_outcome.hpp"

#include <memory>

#include <boost/asio/steady_timer.hpp>

namespace quenza::engine::detail {

namespace asio = boost::asio;

RunCleanup::~RunCleanup() {
    try {
        auto timer = std::make_shared<asio::steady_timer>(io_, delay_);
        // The handler holds the timer's own pointer, which keeps it alive after this destructor
        // returns. The error code is ignored, so an aborted wait also removes the run.
        timer->async_wait([timer, registry = registry_, id = run_id_](const boost::system::error_code&) mutable {
            registry.remove(id);
        });
    } catch (...) {
        // Without a timer the run is forgotten at once rather than never.
        try {
            registry_.remove(run_id_);
        } catch (...) {}
    }
}

RunOutcome::~RunOutcome() {
    if (told_) return;
    try {
        progress_.send(progress::Error{job_id_, run_id_, std::nullopt,
                                       ExecutionError::internal("the run ended without an outcome").message()});
    } catch (...) {}
}

void RunOutcome::cancelled() {
    if (status_ == RunStatus::Running) status_ = RunStatus::Cancelled;
}

void RunOutcome::failed(std::string text, std::optional<std::string> entity_id) {
    if (status_ == RunStatus::Failed) return;
    // The text is copied here because error_ takes the original below.
    if (!told_) tell(progress::Error{job_id_, run_id_, std::move(entity_id), text});
    status_ = RunStatus::Failed;
    error_ = std::move(text);
}

void RunOutcome::finished(std::uint64_t total_rows, std::uint64_t duration_ms, std::uint64_t entities) {
    if (told_) return;
    if (status_ == RunStatus::Running) {
        status_ = RunStatus::Completed;
        tell(progress::Complete{job_id_, run_id_, total_rows, duration_ms, entities});
    } else if (status_ == RunStatus::Cancelled) {
        tell(progress::Cancelled{job_id_, run_id_});
    }
}

void RunOutcome::record(ExecutionResult& result) const {
    result.status = status_;
    result.error = error_;
}

void RunOutcome::tell(ProgressEvent event) {
    // Set before sending, so that if send throws, the destructor does not tell a second ending.
    told_ = true;
    progress_.send(std::move(event));
}

}  // namespace quenza::engine::detail
