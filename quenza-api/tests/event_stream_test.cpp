// The progress stream's events and the progress listener, on a channel of the test's own.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "handlers/jobs/apply_progress.hpp"
#include "handlers/jobs/progress_listener.hpp"
#include "handlers/jobs/stream_run.hpp"
#include "harness.hpp"
#include "quenza-model/log.hpp"
#include "quenza-model/request_reader.hpp"

namespace quenza::api {
namespace {

namespace asio = boost::asio;
using engine::ProgressReceiver;
using engine::ProgressSender;

constexpr std::string_view kRun = "run-1";

//! Runs every handler that is ready, and those they make ready, without waiting for a
//! timer; the context may have run out of work before (in an earlier case of a table).
void run_ready(asio::io_context& io) {
    io.restart();
    while (io.poll() > 0) {}
}

RunState record(RunStatus status) {
    RunState r;
    r.run_id = kRun;
    r.job_id = "job-1";
    r.status = status;
    r.generated_rows = 2500;
    r.workloads.resize(2);
    return r;
}

TEST(SynthesizedEvent, ChosenFromTheStoredRecord) {
    RunState completed = record(RunStatus::Completed);
    RunState failed_silent = record(RunStatus::Failed);
    RunState failed = record(RunStatus::Failed);
    failed.error = "Sink error: Write failed: disk full";
    completed.duration_ms = 77;
    struct Case {
        std::optional<RunState> run;
        const char* frame;
    };
    const Case cases[] = {
        {completed,
         "event: complete\ndata: {\"type\":\"complete\",\"job_id\":\"job-1\",\"run_id\":\"run-1\",\"total_rows\":2500,"
         "\"total_duration_ms\":77,\"entities_completed\":2}\n\n"},
        {record(RunStatus::Completed),
         "event: complete\ndata: {\"type\":\"complete\",\"job_id\":\"job-1\",\"run_id\":\"run-1\",\"total_rows\":2500,"
         "\"total_duration_ms\":0,\"entities_completed\":2}\n\n"},
        {failed_silent,
         "event: error\ndata: {\"type\":\"error\",\"job_id\":\"job-1\",\"run_id\":\"run-1\",\"error\":\"Run "
         "failed\"}\n\n"},
        {failed,
         "event: error\ndata: {\"type\":\"error\",\"job_id\":\"job-1\",\"run_id\":\"run-1\",\"error\":\"Sink "
         "error: Write failed: disk full\"}\n\n"},
        {record(RunStatus::Paused),
         "event: paused\ndata: {\"type\":\"paused\",\"job_id\":\"job-1\",\"run_id\":\"run-1\"}\n\n"},
        {record(RunStatus::Cancelled),
         "event: cancelled\ndata: {\"type\":\"cancelled\",\"job_id\":\"job-1\",\"run_id\":\"run-1\"}\n\n"},
        {record(RunStatus::Running),
         "event: error\ndata: {\"type\":\"error\",\"job_id\":\"path-job\",\"run_id\":\"path-run\",\"error\":\"Run is "
         "not actively streaming\"}\n\n"},
        {record(RunStatus::Pending),
         "event: error\ndata: {\"type\":\"error\",\"job_id\":\"path-job\",\"run_id\":\"path-run\",\"error\":\"Run is "
         "not actively streaming\"}\n\n"},
        {std::nullopt,
         "event: error\ndata: {\"type\":\"error\",\"job_id\":\"path-job\",\"run_id\":\"path-run\",\"error\":\"Run not "
         "found or already completed\"}\n\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(sse_frame(synthesized_event(c.run, "path-job", "path-run")), c.frame);
}

//! A stream of the test's own channel over the harness's state.
struct StreamFixture : ::testing::Test {
    testing::Harness h;
    ProgressSender sender = engine::make_progress_channel().first;
    std::vector<SseItem> items;

    std::unique_ptr<RunEventStream> open(std::optional<ProgressReceiver> rx) {
        return std::make_unique<RunEventStream>(h.state, "path-job", std::string(kRun), std::move(rx));
    }
    //! Collects the stream's items until it ends (or the bound passes).
    void collect(std::unique_ptr<RunEventStream> stream, std::chrono::milliseconds quiet) {
        asio::co_spawn(
            h.io,
            [this, s = std::move(stream), quiet]() -> asio::awaitable<void> {
                for (;;) {
                    SseItem item = co_await s->next(quiet);
                    const bool end = item.kind == SseItem::Kind::End;
                    items.push_back(std::move(item));
                    if (end) co_return;
                }
            },
            asio::detached);
        h.io.run_for(std::chrono::seconds(20));
    }
    std::vector<std::string> frames() const {
        std::vector<std::string> out;
        for (const SseItem& i : items)
            if (i.kind == SseItem::Kind::Frame) out.push_back(i.text.substr(0, i.text.find('\n')));
        return out;
    }
    bool ended() const { return !items.empty() && items.back().kind == SseItem::Kind::End; }
};

TEST_F(StreamFixture, LiveEventsUntilTheFinalOne) {
    h.state->insert_run(record(RunStatus::Running));
    auto rx = sender.subscribe();
    sender.send(progress::Start{"job-1", std::string(kRun), 10});
    sender.send(progress::Paused{"job-1", std::string(kRun)});  // not final: the stream goes on
    sender.send(progress::Progress{"e1", "users", 10, 10, 100.0f, std::nullopt});
    sender.send(progress::Complete{"job-1", std::string(kRun), 10, 5, 1});
    sender.send(progress::Start{"job-1", std::string(kRun), 10});  // after the end: never read
    collect(open(std::move(rx)), std::chrono::seconds(10));
    ASSERT_TRUE(ended());
    EXPECT_EQ(frames(),
              (std::vector<std::string>{"event: start", "event: paused", "event: progress", "event: complete"}));
    EXPECT_EQ(items[2].text,
              "event: progress\ndata: {\"type\":\"progress\",\"entity_id\":\"e1\",\"entity_name\":\"users\","
              "\"rows_generated\":10,\"rows_total\":10,\"progress_percent\":100.0}\n\n");
}

TEST_F(StreamFixture, QuietChannelCarriesKeepAlives) {
    h.state->insert_run(record(RunStatus::Running));
    asio::steady_timer later(h.io, std::chrono::milliseconds(150));
    later.async_wait([this](auto) { sender.send(progress::Cancelled{"job-1", std::string(kRun)}); });
    collect(open(sender.subscribe()), std::chrono::milliseconds(20));
    ASSERT_TRUE(ended());
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items.front().kind, SseItem::Kind::KeepAlive);
    EXPECT_EQ(frames(), (std::vector<std::string>{"event: cancelled"}));
}

// What a stream skips are progress events that later ones supersede: it loses no state,
// so the skips are told once, at the stream's end, and not as a warning.
TEST_F(StreamFixture, LaggedStreamGoesOnWithTheOldestRetainedAndTellsItsSkipsOnceAtItsEnd) {
    h.state->insert_run(record(RunStatus::Running));
    auto rx = sender.subscribe();
    log::Capture capture(log::Level::Info);
    // Two lags: the stream falls behind, catches up in part, and falls behind again.
    for (std::uint64_t i = 1; i <= 70; ++i) sender.send(progress::Progress{"e1", "users", i, 200, 1.0f, std::nullopt});
    auto stream = open(std::move(rx));
    std::vector<std::string> first;
    asio::co_spawn(
        h.io,
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < 3; ++i) first.push_back((co_await stream->next(std::chrono::seconds(10))).text);
        },
        asio::detached);
    h.io.run();
    h.io.restart();
    EXPECT_NE(first.front().find("\"rows_generated\":7,"), std::string::npos) << first.front();
    for (std::uint64_t i = 71; i <= 200; ++i)
        sender.send(progress::Progress{"e1", "users", i, 200, 1.0f, std::nullopt});
    sender.send(progress::Complete{"job-1", std::string(kRun), 200, 5, 1});
    collect(std::move(stream), std::chrono::seconds(10));
    ASSERT_TRUE(ended());
    const auto f = frames();
    ASSERT_EQ(f.size(), 64u);
    EXPECT_EQ(f.back(), "event: complete");
    EXPECT_NE(items.front().text.find("\"rows_generated\":138,"), std::string::npos) << items.front().text;
    // Of the 201 events, 6 were lost before the first read and 128 before the second.
    for (const auto& line : capture.lines()) EXPECT_NE(line.level, log::Level::Warn) << line.message;
    const auto lines = capture.messages("quenza_api::handlers::jobs");
    EXPECT_EQ(lines, std::vector<std::string>{"SSE stream of run run-1 skipped 134 progress events that later ones "
                                              "superseded"});
}

TEST_F(StreamFixture, LaggedStreamStillEndsWithItsFinalEvent) {
    h.state->insert_run(record(RunStatus::Running));
    auto rx = sender.subscribe();
    for (std::uint64_t i = 1; i <= 70; ++i) sender.send(progress::Progress{"e1", "users", i, 70, 1.0f, std::nullopt});
    sender.send(progress::Complete{"job-1", std::string(kRun), 70, 5, 1});
    collect(open(std::move(rx)), std::chrono::seconds(10));
    ASSERT_TRUE(ended());
    const auto f = frames();
    ASSERT_EQ(f.size(), 64u);
    EXPECT_EQ(f.back(), "event: complete");
    EXPECT_NE(items.front().text.find("\"rows_generated\":8,"), std::string::npos) << items.front().text;
}

TEST_F(StreamFixture, ChannelClosedWithoutFinalEventEndsWithTheRecordsOwn) {
    RunState done = record(RunStatus::Completed);
    h.state->insert_run(record(RunStatus::Running));
    auto rx = sender.subscribe();
    sender.send(progress::Progress{"e1", "users", 1, 2, 50.0f, std::nullopt});
    auto stream = open(std::move(rx));
    // The listener applied the end meanwhile, and the engine let go of the channel.
    h.state->insert_run(done);
    sender = engine::make_broadcast_channel<ProgressEvent>(1).first;
    collect(std::move(stream), std::chrono::seconds(10));
    ASSERT_TRUE(ended());
    EXPECT_EQ(frames(), (std::vector<std::string>{"event: progress", "event: complete"}));
}

TEST_F(StreamFixture, RunThatAlreadyEndedGetsItsFinalEventWithoutWaitingForTheClose) {
    h.state->insert_run(record(RunStatus::Cancelled));
    // The sender stays alive for the whole test: a stream that waited for the close would not end.
    collect(open(sender.subscribe()), std::chrono::seconds(30));
    ASSERT_TRUE(ended());
    EXPECT_EQ(frames(), (std::vector<std::string>{"event: cancelled"}));
}

TEST_F(StreamFixture, FinalEventAlreadyInTheChannelIsForwardedOnce) {
    auto rx = sender.subscribe();
    sender.send(progress::EntityComplete{"e1", "users", 3, 1});
    sender.send(progress::Error{"job-1", std::string(kRun), std::nullopt, "Sink error: x"});
    h.state->insert_run(record(RunStatus::Failed));
    collect(open(std::move(rx)), std::chrono::seconds(30));
    ASSERT_TRUE(ended());
    EXPECT_EQ(frames(), (std::vector<std::string>{"event: entity_complete", "event: error"}));
    EXPECT_NE(items[1].text.find("Sink error: x"), std::string::npos);
}

TEST_F(StreamFixture, AClientCutOffAtTheSendTimeoutIsLoggedAtInfo) {
    log::Capture capture(log::Level::Trace);
    auto stream = open(sender.subscribe());
    stream->ended(SseEnd::ClientGone, std::chrono::seconds(60));
    stream->ended(SseEnd::Finished, std::chrono::seconds(60));
    EXPECT_TRUE(capture.lines().empty());
    stream->ended(SseEnd::SendTimedOut, std::chrono::seconds(60));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Info);
    EXPECT_EQ(lines[0].message,
              "SSE stream of run run-1 closed: the client took nothing for 60000 ms (--send-timeout)");
}

TEST_F(StreamFixture, WithoutAChannelOneSynthesizedEvent) {
    collect(open(std::nullopt), std::chrono::seconds(30));
    ASSERT_TRUE(ended());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text, sse_frame(synthesized_event(std::nullopt, "path-job", kRun)));
}

//! The listener over a channel of the test's own.
struct ListenerFixture : ::testing::Test {
    testing::Harness h{ApiSettings{std::chrono::hours(1), std::chrono::seconds(15)}};
    ProgressSender sender = engine::make_progress_channel().first;

    void listen(ProgressReceiver rx) {
        asio::co_spawn(h.io, progress_listener_task(std::move(rx), h.state, std::string(kRun), RecordKeeping{}),
                       asio::detached);
    }
    void drain() { run_ready(h.io); }
};

TEST_F(ListenerFixture, LaggedListenerStillReachesTheFinalState) {
    h.state->insert_run(record(RunStatus::Pending));
    auto rx = sender.subscribe();
    sender.send(progress::Start{"job-1", std::string(kRun), 100000});
    sender.send(progress::EntityStart{"e1", "users", 100000});
    for (std::uint64_t i = 1; i <= 100; ++i)
        sender.send(progress::Progress{"e1", "users", i * 1000, 100000, static_cast<float>(i), std::nullopt});
    sender.send(progress::EntityComplete{"e1", "users", 100000, 9});
    sender.send(progress::Complete{"job-1", std::string(kRun), 100000, 10, 1});
    log::Capture capture(log::Level::Info);
    listen(std::move(rx));
    drain();
    const auto run = h.state->copy_run(kRun);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, RunStatus::Completed);
    EXPECT_EQ(run->generated_rows, 100000u);
    EXPECT_EQ(run->progress_percent, 100.0f);
    EXPECT_EQ(run->duration_ms, 10u);
    // The skips lose nothing: one line at its end, not a warning.
    EXPECT_EQ(capture.messages("quenza_api::handlers::jobs"),
              std::vector<std::string>{"Progress listener of run run-1 skipped 38 superseded progress events"});
    for (const auto& line : capture.lines()) EXPECT_NE(line.level, log::Level::Warn) << line.message;
}

// The events of a run as the engine sends them, one progress event per row: entities of
// `rows` rows (all generated unless the run ends inside the entity), then the run's end.
struct ScriptedEntity {
    std::string id;
    std::uint64_t target;
    std::uint64_t rows;  //!< generated before the entity ended
    bool completes;      //!< sends entity_complete (false: the run fails inside it)
};

std::vector<ProgressEvent> scripted_run(const std::vector<ScriptedEntity>& entities, const ProgressEvent& end) {
    std::vector<ProgressEvent> events;
    std::uint64_t total = 0;
    for (const ScriptedEntity& e : entities) total += e.target;
    events.emplace_back(progress::Start{"job-1", std::string(kRun), total});
    for (const ScriptedEntity& e : entities) {
        events.emplace_back(progress::EntityStart{e.id, e.id + "-name", e.target});
        for (std::uint64_t n = 1; n <= e.rows; ++n) {
            // The throughput changes with every event, so that a lost last event would show.
            events.emplace_back(progress::Progress{e.id, e.id + "-name", n, e.target,
                                                   static_cast<float>(n) / static_cast<float>(e.target) * 100.0f,
                                                   static_cast<float>(n) * 7.0f});
        }
        if (e.completes) events.emplace_back(progress::EntityComplete{e.id, e.id + "-name", e.rows, e.rows / 10});
    }
    events.push_back(end);
    return events;
}

// The record with every timestamp it holds replaced by "t": a listener stamps its own times.
RunState with_plain_times(RunState run) {
    auto plain = [](std::optional<std::string>& time) {
        if (time) time = "t";
    };
    plain(run.started_at);
    plain(run.completed_at);
    for (Workload& w : run.workloads) {
        plain(w.started_at);
        plain(w.completed_at);
    }
    return run;
}

TEST_F(ListenerFixture, HeldBackListenerEndsWithTheRecordOfEveryEvent) {
    const std::string run(kRun);
    struct Case {
        const char* name;
        std::vector<ScriptedEntity> entities;
        ProgressEvent end;
    };
    const Case cases[] = {
        {"completed",
         {{"a", 3000, 3000, true}, {"b", 2500, 2500, true}, {"c", 0, 0, true}},
         progress::Complete{"job-1", run, 5500, 40, 3}},
        {"cancelled inside the second entity",
         {{"a", 10, 10, true}, {"b", 30000000, 2000, true}},
         progress::Cancelled{"job-1", run}},
        {"failed inside the second entity",
         {{"a", 3000, 3000, true}, {"b", 5000, 2500, false}},
         progress::Error{"job-1", run, std::string("b"), "Internal error: out of memory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ProgressEvent> events = scripted_run(c.entities, c.end);
        RunState pending = record(RunStatus::Pending);
        pending.generated_rows = 0;
        pending.workloads.clear();
        pending.started_at = "t";

        // What a listener that saw every event holds.
        RunsMap every;
        every.emplace(run, pending);
        for (const ProgressEvent& e : events) apply_progress_event(every, run, e, "t");

        // The run's own channel; the listener waits while the run sends all of its events.
        engine::RunRegistry registry;
        registry.register_run(run);
        h.state->insert_run(pending);
        auto rx = registry.subscribe_progress(run);
        ASSERT_TRUE(rx);
        ProgressSender tx = registry.progress_sender(run);
        for (const ProgressEvent& e : events) tx.send(e);
        listen(std::move(*rx));
        drain();

        const auto held = h.state->copy_run(run);
        ASSERT_TRUE(held);
        EXPECT_EQ(run_state_json(with_plain_times(*held)), run_state_json(every.at(run)));
        h.state->remove_run(run);
    }
}

TEST_F(ListenerFixture, ClosedChannelWithoutFinalEventFailsTheRecord) {
    h.state->insert_run(record(RunStatus::Pending));
    auto rx = sender.subscribe();
    sender.send(progress::Start{"job-1", std::string(kRun), 10});
    sender = engine::make_broadcast_channel<ProgressEvent>(1).first;  // every sender of the run is gone
    listen(std::move(rx));
    drain();
    const auto run = h.state->copy_run(kRun);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, RunStatus::Failed);
    EXPECT_EQ(run->error, std::string(kRunEndedUnseen));
    EXPECT_TRUE(run->completed_at.has_value());
}

TEST(ListenerCleanup, RecordIsRemovedAfterTheRetentionTime) {
    testing::Harness h;  // retention 0
    auto [sender, unused] = engine::make_progress_channel();
    h.state->insert_run(record(RunStatus::Pending));
    auto rx = sender.subscribe();
    sender.send(progress::Cancelled{"job-1", std::string(kRun)});
    asio::co_spawn(h.io, progress_listener_task(std::move(rx), h.state, std::string(kRun), RecordKeeping{}),
                   asio::detached);
    h.io.run();
    EXPECT_FALSE(h.state->copy_run(kRun).has_value());
}

//! The engine's settings with a run's channel kept open long after its end, as it stays
//! open 5 s in the product: a stream that waits for the channel's close does not end.
engine::ExecutorSettings channel_kept_open() {
    engine::ExecutorSettings s;
    s.cleanup_delay = std::chrono::hours(1);
    return s;
}

//! A run's end as a stream sends it, with the record read at that very moment; the run's
//! listener is made as the run task makes it, but runs only when the test spawns it.
struct HeldListenerFixture : ::testing::Test {
    testing::Harness h{ApiSettings{std::chrono::hours(1), std::chrono::hours(1)}, {}, channel_kept_open()};
    testing::TempDir dir;
    std::vector<std::string> frames;
    std::optional<RunState> record_at_end;  //!< the record when the stream gave its final frame
    bool ended = false;

    struct Case {
        const char* name;
        std::string range;  //!< a range without its minimum fails entity b
        bool cancel_first;
        RunStatus status;
        std::string end_frame;
        std::vector<std::pair<std::string, RunStatus>> workloads;  //!< every entity's final state
    };
    //! A run of entities a (2500 rows) and b (10 rows, by `range`) into CSV: it completes, fails
    //! at b, or is cancelled before a.
    static std::vector<Case> cases() {
        return {
            {"completed",
             R"({"rangeMin":1,"rangeMax":9})",
             false,
             RunStatus::Completed,
             "event: complete",
             {{"a", RunStatus::Completed}, {"b", RunStatus::Completed}}},
            // The entity that fails stays running.
            {"failed",
             R"({"rangeMax":9})",
             false,
             RunStatus::Failed,
             "event: error",
             {{"a", RunStatus::Completed}, {"b", RunStatus::Running}}},
            {"cancelled", R"({"rangeMin":1,"rangeMax":9})", true, RunStatus::Cancelled, "event: cancelled", {}},
        };
    }

    //! Registers the case's run and its pending record, and makes its listener; then executes
    //! the run to its end, the listener held back.
    std::optional<asio::awaitable<void>> execute_held(const Case& c, const std::string& run,
                                                      bool stream_before_the_run) {
        frames.clear();
        record_at_end.reset();
        ended = false;
        const std::string entities =
            R"([{"id":"a","name":"a","tableName":"a","columns":[)" + std::string(testing::kSequenceColumn) +
            R"(]},{"id":"b","name":"b","tableName":"b","columns":[{"id":"c2","name":"n","dataType":"int",)"
            R"("generationRule":{"type":"range","config":)" +
            c.range + "}}]}]";
        const std::string body = fmt::format(
            R"({{"job":{{"id":"j","name":"t","status":"ready","sink":{{"sinkType":"csv","outputDirectory":"{}"}},)"
            R"("entities":{},"createdAt":"","updatedAt":""}},"volumes":{{"a":2500,"b":10}}}})",
            dir.path.string(), entities);
        auto request = read_run_job_request(body);
        EXPECT_TRUE(request) << request.error().message;
        if (!request) return std::nullopt;

        h.executor->register_run(run);
        RunState pending;
        pending.run_id = run;
        pending.job_id = "j";
        h.state->insert_run(pending);
        auto listener = make_progress_listener(h.state, run);
        EXPECT_TRUE(listener);
        if (stream_before_the_run) collect(stream_run(h.state, "j", run), run);
        if (c.cancel_first) h.executor->cancel(run);
        (void)h.executor->execute(request->job, run, request->volumes);
        return listener;
    }

    void collect(std::unique_ptr<RunEventStream> stream, const std::string& run) {
        asio::co_spawn(
            h.io,
            [this, s = std::move(stream), run]() -> asio::awaitable<void> {
                for (;;) {
                    SseItem item = co_await s->next(std::chrono::hours(1));
                    if (item.kind == SseItem::Kind::End) {
                        ended = true;
                        co_return;
                    }
                    if (item.kind != SseItem::Kind::Frame) continue;
                    frames.push_back(item.text.substr(0, item.text.find('\n')));
                    if (!is_final_frame(frames.back())) continue;
                    record_at_end = h.state->copy_run(run);
                }
            },
            asio::detached);
    }
    static bool is_final_frame(const std::string& line) {
        return line == "event: complete" || line == "event: error" || line == "event: cancelled";
    }
    void drain() { run_ready(h.io); }

    //! The record as the stream's end found it holds the run's end.
    void expect_end_in_the_record(const Case& c) {
        ASSERT_TRUE(ended);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back(), c.end_frame);
        ASSERT_TRUE(record_at_end);
        EXPECT_EQ(record_at_end->status, c.status);
        EXPECT_TRUE(record_at_end->completed_at.has_value());
        std::vector<std::pair<std::string, RunStatus>> workloads;
        for (const Workload& w : record_at_end->workloads) workloads.emplace_back(w.entity_id, w.status);
        EXPECT_EQ(workloads, c.workloads);
    }
};

TEST_F(HeldListenerFixture, StreamSendsTheRunsEndOnlyOnceTheRecordHoldsIt) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string run = std::string("run-") + c.name;
        auto listener = execute_held(c, run, /*stream_before_the_run=*/true);
        ASSERT_TRUE(listener);
        drain();
        EXPECT_FALSE(ended);
        EXPECT_FALSE(record_at_end) << "the stream sent the run's end while the record did not hold it";

        asio::co_spawn(h.io, std::move(*listener), asio::detached);
        drain();
        expect_end_in_the_record(c);
    }
}

// A stream that subscribes after the engine sent the run's end, while the listener has not
// applied it yet, receives nothing more on the run's channel; it ends as soon as the record
// holds the end, not when the channel closes.
TEST_F(HeldListenerFixture, StreamOpenedBetweenTheRunsEndAndItsRecordEndsOnceTheRecordHoldsIt) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string run = std::string("late-") + c.name;
        auto listener = execute_held(c, run, /*stream_before_the_run=*/false);
        ASSERT_TRUE(listener);
        collect(stream_run(h.state, "j", run), run);
        drain();
        EXPECT_FALSE(ended);
        EXPECT_TRUE(frames.empty());

        asio::co_spawn(h.io, std::move(*listener), asio::detached);
        drain();
        expect_end_in_the_record(c);
        EXPECT_EQ(frames.size(), 1u);
    }
}

}  // namespace
}  // namespace quenza::api
