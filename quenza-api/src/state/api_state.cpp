/*
 * Keeps jobs and run records in two hash tables, each behind its own shared mutex: look-ups take
 * it shared and can run side by side, while stores and removals take it exclusively. Jobs go out
 * as shared pointers to const data and run records as full copies, so what a look-up returns stays
 * valid after the lock is gone.
 */
#include "state/api_state.hpp"

#include <mutex>

namespace quenza::api {

ApiState::ApiState(boost::asio::any_io_executor io, std::shared_ptr<engine::JobExecutor> executor, ApiSettings settings)
    : io_(std::move(io)), executor_(std::move(executor)), settings_(settings) {}

void ApiState::store_job(std::shared_ptr<const DataGenJob> job) {
    // Declared before the lock and so destroyed after it: if this is the last reference to the old
    // job, the job is freed with the table already unlocked.
    std::shared_ptr<const DataGenJob> replaced;  // dropped after the lock
    std::unique_lock lock(jobs_mutex_);
    auto it = jobs_.find(std::string_view(job->id));
    if (it == jobs_.end()) {
        std::string id = job->id;
        jobs_.emplace(std::move(id), std::move(job));
    } else {
        replaced = std::exchange(it->second, std::move(job));
    }
}

std::shared_ptr<const DataGenJob> ApiState::get_job(std::string_view job_id) const {
    std::shared_lock lock(jobs_mutex_);
    auto it = jobs_.find(job_id);
    return it == jobs_.end() ? nullptr : it->second;
}

void ApiState::insert_run(RunState run) {
    std::unique_lock lock(runs_mutex_);
    auto it = runs_.find(std::string_view(run.run_id));
    if (it == runs_.end()) {
        // The key is a copy of its own, so the stored record keeps its run_id.
        std::string id = run.run_id;
        runs_.emplace(std::move(id), std::move(run));
    } else {
        it->second = std::move(run);
    }
}

std::optional<RunState> ApiState::copy_run(std::string_view run_id) const {
    std::shared_lock lock(runs_mutex_);
    auto it = runs_.find(run_id);
    if (it == runs_.end()) return std::nullopt;
    return it->second;
}

void ApiState::remove_run(std::string_view run_id) {
    std::unique_lock lock(runs_mutex_);
    auto it = runs_.find(run_id);
    if (it != runs_.end()) runs_.erase(it);
}

}  // namespace quenza::api
