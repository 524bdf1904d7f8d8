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

RunEventStream::RunEventStream(std::shared_ptr<ApiState> state, std::string job_id, std::string run_id,
                               std::optional<engine::ProgressReceiver> receiver, std::shared_ptr<const LogSpan> span)
    : state_(std::move(state)),
      job_id_(std::move(job_id)),
      run_id_(std::move(run_id)),
      receiver_(std::move(receiver)),
      span_(std::move(span)) {}

std::string RunEventStream::synthesize() const {
    return sse_frame(synthesized_event(state_->copy_run(run_id_), job_id_, run_id_));
}

void RunEventStream::log_lag(std::uint64_t missed) const {
    SpanScope scope(span_.get());
    log::warn(kJobsTarget, "SSE receiver lagged by {} messages", missed);
}

bool RunEventStream::forward(const ProgressEvent& event) {
    queued_.push_back(sse_frame(event));
    return is_terminal(event);
}

void RunEventStream::drain_after_end() {
    // The record turns final only after the engine sent the final event, so
    // everything this receiver will ever get is already in the channel.
    for (;;) {
        auto r = receiver_->try_recv();
        if (r.is_lagged()) {
            log_lag(r.missed());
            continue;
        }
        if (r.has_value()) {
            if (forward(r.value())) break;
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
        if (!receiver_) {
            queued_.push_back(synthesize());
            done_ = true;
        } else if (auto run = state_->copy_run(run_id_); run && is_final(run->status)) {
            drain_after_end();
        }
    }
    for (;;) {
        if (!queued_.empty()) {
            std::string frame = std::move(queued_.front());
            queued_.pop_front();
            co_return SseItem::frame(std::move(frame));
        }
        if (done_) co_return SseItem::end();

        const auto executor = co_await asio::this_coro::executor;
        asio::steady_timer timer(executor, quiet);
        // Both results are looked at: a value that arrived as the timer fired
        // is forwarded, never dropped. The receive completes on this
        // coroutine's executor, as the timer does.
        auto group = asio::experimental::make_parallel_group(
            receiver_->async_recv(asio::bind_executor(executor, asio::deferred)), timer.async_wait(asio::deferred));
        auto wait = std::move(group).async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        auto [order, recv_ec, received, timer_ec] = co_await std::move(wait);
        (void)order;
        (void)timer_ec;
        if (recv_ec) co_return SseItem::keep_alive();
        if (received.is_lagged()) {
            log_lag(received.missed());
            continue;
        }
        if (received.is_closed()) {
            queued_.push_back(synthesize());
            done_ = true;
            continue;
        }
        if (received.has_value() && forward(received.value())) done_ = true;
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
