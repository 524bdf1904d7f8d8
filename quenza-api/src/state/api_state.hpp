#pragma once
// The server's shared record: the engine, the stored jobs and the run records.
//
// Each table sits behind its own read-write lock, held only for one look-up,
// copy or change, never across a suspension point; nobody holds both.

#include <chrono>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>

#include "quenza-engine/keyed_hash.hpp"
#include "quenza-engine/job_executor.hpp"
#include "quenza-model/job.hpp"
#include "state/record_keepers.hpp"
#include "state/run_state.hpp"

namespace quenza::api {

//! Durations of the server's own background work (fixed in the product;
//! shortened only by the test-only command-line options).
struct ApiSettings {
    //! How long a finished run's record stays readable.
    std::chrono::milliseconds run_retention{std::chrono::seconds(1800)};
    //! Quiet time after which a progress stream carries a keep-alive comment.
    std::chrono::milliseconds stream_keepalive{std::chrono::seconds(15)};
};

using RunsMap = std::unordered_map<std::string, RunState, engine::detail::KeyedStringHash, std::equal_to<>>;

class ApiState {
public:
    ApiState(boost::asio::any_io_executor io, std::shared_ptr<engine::JobExecutor> executor, ApiSettings settings);

    engine::JobExecutor& executor() const noexcept { return *executor_; }
    //! Runs the server's background tasks (run tasks, listeners, clean-ups).
    const boost::asio::any_io_executor& io() const noexcept { return io_; }
    const ApiSettings& settings() const noexcept { return settings_; }

    //! Stores the job under its id, replacing one stored earlier under the same id.
    void store_job(std::shared_ptr<const DataGenJob> job);
    //! The stored job with this id. Jobs are immutable once stored, so sharing
    //! the record is as good as a copy.
    std::shared_ptr<const DataGenJob> get_job(std::string_view job_id) const;

    //! Inserts a run record, replacing one stored earlier under the same id.
    void insert_run(RunState run);
    //! A copy of the run record, taken under the read lock.
    std::optional<RunState> copy_run(std::string_view run_id) const;
    //! Runs `change(RunsMap&)` on the whole runs table under the write lock.
    template <class F>
    void update_runs(F&& change) {
        std::unique_lock lock(runs_mutex_);
        std::forward<F>(change)(runs_);
    }
    void remove_run(std::string_view run_id);

    //! Taken by the run's progress listener before the run sends its first event,
    //! let go once the record holds the run's end (see record_keepers.hpp).
    RecordKeeping keep_record(std::string run_id) { return keepers_->keep(std::move(run_id)); }
    //! A watch that reports "closed" once the run's record holds everything its
    //! listener will apply; nothing when no listener keeps it.
    std::optional<KeepingWatch> watch_record_keeping(std::string_view run_id) const { return keepers_->watch(run_id); }

private:
    boost::asio::any_io_executor io_;
    std::shared_ptr<engine::JobExecutor> executor_;
    ApiSettings settings_;

    mutable std::shared_mutex jobs_mutex_;
    std::unordered_map<std::string, std::shared_ptr<const DataGenJob>, engine::detail::KeyedStringHash, std::equal_to<>>
        jobs_;

    mutable std::shared_mutex runs_mutex_;
    RunsMap runs_;

    std::shared_ptr<RecordKeepers> keepers_ = std::make_shared<RecordKeepers>();
};

}  // namespace quenza::api
