#pragma once
// GET /api/v1/jobs/datagen/run/{job_id}/{run_id}/stream: the run's progress
// events as server-sent events, ending with one final event.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/sse_session.hpp"
#include "main/log_span.hpp"
#include "quenza-engine/run_registry.hpp"
#include "quenza-model/progress_event.hpp"
#include "state/api_state.hpp"

namespace quenza::api {

//! "event: {type}\ndata: {json}\n\n"
std::string sse_frame(const ProgressEvent& event);

//! The one event of a stream that has no live channel (or whose channel ended
//! without a final event), chosen from the stored record: its own final state,
//! or an error event named with the path's ids when it is not final or absent.
ProgressEvent synthesized_event(const std::optional<RunState>& run, std::string_view job_id, std::string_view run_id);

//! The events of one stream. With a receiver it forwards the run's events as
//! they come and ends after a final one; a run that already ended, or whose
//! channel closes without a final event, ends with the synthesized event.
//! The final event is held back (with keep-alives) until the run's record holds
//! it, so a client that reads the record after the stream ended finds the outcome.
//! And once the record holds the run's end the stream ends, also when it subscribed
//! too late to receive the final event: it then ends with the record's own.
class RunEventStream final : public EventSource {
public:
    RunEventStream(std::shared_ptr<ApiState> state, std::string job_id, std::string run_id,
                   std::optional<engine::ProgressReceiver> receiver, std::shared_ptr<const LogSpan> span = nullptr);
    //! Tells, once, how many superseded progress events the stream skipped.
    ~RunEventStream() override;

    boost::asio::awaitable<SseItem> next(std::chrono::milliseconds quiet) override;
    void ended(SseEnd how, std::chrono::milliseconds send_timeout) override;

private:
    std::string synthesize() const;
    //! The first step: a stream without a receiver, or of a run whose record already
    //! holds its end, has all its frames at once.
    void start();
    //! Takes what the receiver already holds and ends the stream; used once the record
    //! holds the run's end, so that the stream need not wait for the channel's close.
    void drain_after_end();
    //! Queues the frame of a received event; a final one ends the stream.
    void forward(const ProgressEvent& event);
    //! Ends the stream with `frame` (nothing: the event built from the record)
    //! once the run's listener has let go of the record.
    void end_with(std::optional<std::string> frame);
    void release_end();

    std::shared_ptr<ApiState> state_;
    std::string job_id_;
    std::string run_id_;
    std::optional<engine::ProgressReceiver> receiver_;
    std::shared_ptr<const LogSpan> span_;
    std::deque<std::string> queued_;
    std::optional<KeepingWatch> keeping_;  //!< the run's record keeping, watched until it is let go
    std::optional<std::string> held_end_;  //!< the held final frame (nothing: synthesized at release)
    bool holding_end_ = false;             //!< the final frame waits for the keeping to be let go
    std::uint64_t skipped_ = 0;            //!< superseded progress events the receiver skipped
    bool started_ = false;
    bool done_ = false;
};

//! Logs the connection and subscribes to the run's channel (events from now on).
std::unique_ptr<RunEventStream> stream_run(const std::shared_ptr<ApiState>& state, std::string_view job_id,
                                           std::string_view run_id, std::shared_ptr<const LogSpan> span = nullptr);

}  // namespace quenza::api
