#include "handlers/jobs/stream_run.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "handlers/jobs/log_target.hpp"
#include "quenza-model/log.hpp"

namespace quenza::api {

namespace asio = boost::asio;

std::string sse_frame(const ProgressEvent& event) {
    std::string json = serialize_progress_event(event);
    const std::string_view type = progress_event_type(event);
    std::string out;
    out.reserve(json.size() + type.size() + 17);
    out.append("event: ").append(type).append("\ndata: ").append(json).append("\n\n");
    return out;
}

ProgressEvent synthesized_event(const std::optional<RunState>& run, std::string_view job_id, std::string_view run_id) {
    if (!run)
        return progress::Error{std::string(job_id), std::string(run_id), std::nullopt,
                               "Run not found or already completed"};
    switch (run->status) {
        case RunStatus::Completed:
            return progress::Complete{run->job_id, run->run_id, run->generated_rows, run->duration_ms.value_or(0),
                                      static_cast<std::uint64_t>(run->workloads.size())};
        case RunStatus::Failed:
            return progress::Error{run->job_id, run->run_id, std::nullopt, run->error.value_or("Run failed")};
        case RunStatus::Paused: return progress::Paused{run->job_id, run->run_id};
        case RunStatus::Cancelled: return progress::Cancelled{run->job_id, run->run_id};
        case RunStatus::Pending:
        case RunStatus::Queued:
        case RunStatus::Running: break;
    }
    return progress::Error{std::string(job_id), std::string(run_id), std::nullopt, "Run is not actively streaming"};
}

namespace {

//! The receiver's next result, or nothing when `quiet` passed first. A result that
//! arrived as the timer fired is returned, never dropped. The receive completes on
//! this coroutine's executor, as the timer does.
template <class T>
asio::awaitable<std::optional<engine::RecvResult<T>>> receive_or_quiet(engine::BroadcastReceiver<T>& receiver,
                                                                       std::chrono::milliseconds quiet) {
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, quiet);
    auto group = asio::experimental::make_parallel_group(
        receiver.async_recv(asio::bind_executor(executor, asio::deferred)), timer.async_wait(asio::deferred));
    auto wait = std::move(group).async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto [order, recv_ec, received, timer_ec] = co_await std::move(wait);
    (void)order;
    (void)timer_ec;
    if (recv_ec) co_return std::nullopt;
    co_return std::move(received);
}

//! What ended a live stream's wait: a result of the run's channel, the record's keeping
//! let go, both, or neither (`quiet` passed).
struct Woken {
    std::optional<engine::RecvResult<ProgressEvent>> received;
    bool let_go = false;
};

//! The run's next event while the record's keeping is watched: a stream that subscribed
//! after the run sent its end receives nothing more, and learns of the end from the record.
asio::awaitable<Woken> receive_or_let_go(engine::ProgressReceiver& receiver, KeepingWatch& keeping,
                                         std::chrono::milliseconds quiet) {
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, quiet);
    auto group = asio::experimental::make_parallel_group(
        receiver.async_recv(asio::bind_executor(executor, asio::deferred)),
        keeping.async_recv(asio::bind_executor(executor, asio::deferred)), timer.async_wait(asio::deferred));
    auto wait = std::move(group).async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto [order, recv_ec, received, watch_ec, watched, timer_ec] = co_await std::move(wait);
    (void)order;
    (void)watched;  // the watch never carries a value: whatever it reports, the keeping was let go
    (void)timer_ec;
    Woken woken;
    if (!recv_ec) woken.received = std::move(received);
    woken.let_go = !watch_ec;
    co_return woken;
}

}  // namespace

RunEventStream::RunEventStream(std::shared_ptr<ApiState> state, std::string job_id, std::string run_id,
                               std::optional<engine::ProgressReceiver> receiver, std::shared_ptr<const LogSpan> span)
    : state_(std::move(state)),
      job_id_(std::move(job_id)),
      run_id_(std::move(run_id)),
      receiver_(std::move(receiver)),
      span_(std::move(span)) {}

RunEventStream::~RunEventStream() {
    if (skipped_ == 0) return;
    // The run's channel gives up only progress events that a later one of the same
    // entity supersedes, so a skip loses no state: it is told once, at the end.
    SpanScope scope(span_.get());
    log::info(kJobsTarget, "SSE stream of run {} skipped {} progress events that later ones superseded", run_id_,
              skipped_);
}

void RunEventStream::ended(SseEnd how, std::chrono::milliseconds send_timeout) {
    if (how != SseEnd::SendTimedOut) return;
    SpanScope scope(span_.get());
    log::info(kJobsTarget, "SSE stream of run {} closed: the client took nothing for {} ms (--send-timeout)", run_id_,
              send_timeout.count());
}

std::string RunEventStream::synthesize() const {
    return sse_frame(synthesized_event(state_->copy_run(run_id_), job_id_, run_id_));
}

void RunEventStream::forward(const ProgressEvent& event) {
    if (is_terminal(event)) end_with(sse_frame(event));
    else queued_.push_back(sse_frame(event));
}

void RunEventStream::end_with(std::optional<std::string> frame) {
    held_end_ = std::move(frame);
    holding_end_ = true;
    // A stream that began before the run's listener kept the record watches it only now.
    if (!keeping_) keeping_ = state_->watch_record_keeping(run_id_);
    if (!keeping_) release_end();  // nobody keeps the record: it is as final as it gets
}

void RunEventStream::release_end() {
    keeping_.reset();
    holding_end_ = false;
    queued_.push_back(held_end_ ? std::move(*held_end_) : synthesize());
    held_end_.reset();
    done_ = true;
}

void RunEventStream::start() {
    if (!receiver_) {
        queued_.push_back(synthesize());
        done_ = true;
        return;
    }
    // Watched before the record is read: a listener that lets go in between is seen by
    // the record or by the watch.
    keeping_ = state_->watch_record_keeping(run_id_);
    if (auto run = state_->copy_run(run_id_); run && is_final(run->status)) drain_after_end();
}

void RunEventStream::drain_after_end() {
    // The record turns final only after the engine sent the final event, so
    // everything this receiver will ever get is already in the channel.
    keeping_.reset();
    for (;;) {
        auto r = receiver_->try_recv();
        if (r.is_lagged()) {
            skipped_ += r.missed();
            continue;
        }
        if (r.has_value()) {
            const bool final = is_terminal(r.value());
            queued_.push_back(sse_frame(r.value()));
            if (final) break;
            continue;
        }
        queued_.push_back(synthesize());
        break;
    }
    done_ = true;
}

asio::awaitable<SseItem> RunEventStream::next(std::chrono::milliseconds quiet) {
    if (!started_) {
        started_ = true;
        start();
    }
    for (;;) {
        if (!queued_.empty()) {
            std::string frame = std::move(queued_.front());
            queued_.pop_front();
            co_return SseItem::frame(std::move(frame));
        }
        if (done_) co_return SseItem::end();

        // The operations are made outside the co_await expressions: GCC 12
        // mishandles temporaries with destructors inside one.
        if (holding_end_) {
            auto watch = receive_or_quiet(*keeping_, quiet);
            // The watch never carries a value: whatever it reports, the keeping was let go.
            auto watched = co_await std::move(watch);
            if (!watched) co_return SseItem::keep_alive();
            release_end();
            continue;
        }
        Woken woken;
        if (keeping_) {
            auto wait = receive_or_let_go(*receiver_, *keeping_, quiet);
            woken = co_await std::move(wait);
        } else {
            auto receive = receive_or_quiet(*receiver_, quiet);
            woken.received = co_await std::move(receive);
        }
        if (woken.received) {
            // A keeping let go at the same moment is seen again at the next wait.
            if (woken.received->is_lagged()) skipped_ += woken.received->missed();
            else if (woken.received->is_closed()) end_with(std::nullopt);
            else if (woken.received->has_value()) forward(woken.received->value());
            continue;
        }
        if (woken.let_go) {
            drain_after_end();
            continue;
        }
        co_return SseItem::keep_alive();
    }
}

std::unique_ptr<RunEventStream> stream_run(const std::shared_ptr<ApiState>& state, std::string_view job_id,
                                           std::string_view run_id, std::shared_ptr<const LogSpan> span) {
    {
        SpanScope scope(span.get());
        log::info(kJobsTarget, "SSE connection for job={}, run={}", job_id, run_id);
    }
    auto receiver = state->executor().subscribe_progress(run_id);
    return std::make_unique<RunEventStream>(state, std::string(job_id), std::string(run_id), std::move(receiver),
                                            std::move(span));
}

}  // namespace quenza::api
