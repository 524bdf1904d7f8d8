/*
 * Moves a run's events from the engine's channel into its stored record, one at a time, until a
 * final event or the channel's close. The listener subscribes and takes the record's keeping
 * before it is spawned. At the end it writes the record first, then lets the keeping go, then
 * starts the timer that removes the record.
 */
#include "handlers/jobs/progress_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "handlers/jobs/apply_progress.hpp"
#include "handlers/jobs/log_target.hpp"
#include "quenza-engine/timestamp.hpp"
#include "quenza-model/log.hpp"

namespace quenza::api {

namespace asio = boost::asio;

void schedule_run_cleanup(std::shared_ptr<ApiState> state, std::string run_id) {
    auto timer = std::make_shared<asio::steady_timer>(state->io(), state->settings().run_retention);
    // The handler holds the timer itself, since destroying a steady_timer cancels its wait. The
    // error code is ignored, so a cancelled wait that still runs its handler removes the record
    // too.
    timer->async_wait([timer, state = std::move(state), run_id = std::move(run_id)](const boost::system::error_code&) {
        state->remove_run(run_id);
    });
}

asio::awaitable<void> progress_listener_task(engine::ProgressReceiver receiver, std::shared_ptr<ApiState> state,
                                             std::string run_id, RecordKeeping keeping) {
    // Progress events that later ones of the same entity superseded while the
    // listener was behind: the record loses nothing by them, so they are told once.
    std::uint64_t skipped = 0;
    // Call this only after the last update_runs: streams holding back the run's end read the
    // record once the keeping is let go.
    const auto finish = [&] {
        keeping.let_go();  // the record holds the run's end: the streams may send it
        if (skipped > 0)
            log::info(kJobsTarget, "Progress listener of run {} skipped {} superseded progress events", run_id,
                      skipped);
        schedule_run_cleanup(state, run_id);
    };
    for (;;) {
        auto [ec, received] = co_await receiver.async_recv(asio::as_tuple(asio::use_awaitable));
        // This exit skips finish(), so no clean-up is scheduled.
        if (ec) co_return;  // the runtime is shutting down
        if (received.is_lagged()) {
            skipped += received.missed();
            continue;
        }
        if (received.is_closed()) {
            log::warn(kJobsTarget, "Progress of run {} ended without a final event; the run is marked failed", run_id);
            const std::string now = engine::now_rfc3339();
            state->update_runs([&](RunsMap& runs) { mark_run_unfinished(runs, run_id, now); });
            finish();
            co_return;
        }
        if (!received.has_value()) continue;
        const ProgressEvent& event = received.value();
        const std::string now = engine::now_rfc3339();
        // Applied before the final-event check, so the outcome is stored by the time finish()
        // runs.
        state->update_runs([&](RunsMap& runs) { apply_progress_event(runs, run_id, event, now); });
        if (is_terminal(event)) {
            finish();
            co_return;
        }
    }
}

std::optional<asio::awaitable<void>> make_progress_listener(const std::shared_ptr<ApiState>& state,
                                                            const std::string& run_id) {
    auto receiver = state->executor().subscribe_progress(run_id);
    if (!receiver) return std::nullopt;
    // An awaitable starts suspended, but its by-value parameters already sit in the coroutine
    // frame, so subscription and keeping hold even before the spawn.
    return progress_listener_task(std::move(*receiver), state, run_id, state->keep_record(run_id));
}

}  // namespace quenza::api
