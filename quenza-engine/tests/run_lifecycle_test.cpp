// execute() from a coroutine, and the clean-up that follows every run.
#include <algorithm>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "quenza-engine/job_executor.hpp"
#include "quenza-model/log.hpp"
#include "test_sinks.hpp"

namespace quenza::engine {
namespace {

namespace asio = boost::asio;
using namespace testing;

TEST(AsyncExecute, RunsOffTheIoThreadAndResumesOnIt) {
    asio::io_context io;
    auto sink = std::make_shared<TestSinkState>();
    // io.run() is called on this same thread further down, which makes this the id of the io
    // thread.
    std::thread::id io_thread = std::this_thread::get_id();
    std::thread::id writer_thread;
    sink->write_hook = [&](std::string_view, const RecordBatch&, std::uint64_t) {
        writer_thread = std::this_thread::get_id();
        return std::optional<SinkError>();
    };
    ExecutorSettings settings;
    settings.sink_factory = sink_factory_for(sink);
    // Kept short because io.run() cannot return before the clean-up has run.
    settings.cleanup_delay = std::chrono::milliseconds(1);
    JobExecutor executor(io.get_executor(), settings);
    auto job = std::make_shared<const DataGenJob>(job_of({entity("u1", "users", {sequence_column("id")}, 10)}));

    // Must come before the coroutine starts: subscribe_progress() gives nothing for an unknown
    // run, and the coroutine dereferences rx.
    executor.register_run("run-1");
    std::optional<ExecuteResult> result;
    std::thread::id resumed_on;
    std::vector<std::string> events;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // Subscribed before the run begins, since a receiver gets only what is sent after it
            // was made; later, the "start" event could be missing.
            auto rx = executor.subscribe_progress("run-1");
            result.emplace(co_await executor.async_execute(job, "run-1", {}));
            resumed_on = std::this_thread::get_id();
            // Events keep flowing to the end: the clean-up closes the channel.
            for (;;) {
                auto r = co_await rx->async_recv();
                if (!r.has_value()) {
                    EXPECT_TRUE(r.is_closed());
                    break;
                }
                events.push_back(describe(r.value()));
            }
        },
        asio::detached);
    io.run();  // returns once the run, the clean-up and the coroutine are done

    // asio::detached drops an exception that leaves the coroutine. An empty result would be the
    // sign of it, so this check comes before the dereferences below.
    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ((*result)->status, RunStatus::Completed);
    EXPECT_EQ(resumed_on, io_thread);
    EXPECT_NE(writer_thread, io_thread);
    EXPECT_EQ(events.back(), "complete job-1 run-1 rows=10 entities=1");
    EXPECT_EQ(events.front(), "start job-1 run-1 total=10");
    // Forgotten after the clean-up.
    EXPECT_FALSE(executor.cancel("run-1"));
    EXPECT_FALSE(executor.subscribe_progress("run-1"));
}

// Execution is synchronous here while the io_context stands still, which holds the run in the
// state between its end and its clean-up until io.run() is called.
TEST(RunCleanUp, FinishedRunAnswersUntilItsCleanUpThenIsForgotten) {
    asio::io_context io;  // run only after the run: the clean-up cannot come earlier
    auto sink = std::make_shared<TestSinkState>();
    ExecutorSettings settings;
    settings.sink_factory = sink_factory_for(sink);
    settings.cleanup_delay = std::chrono::milliseconds(1);
    log::Capture capture(log::Level::Debug);
    JobExecutor executor(io.get_executor(), settings);
    executor.register_run("run-1");
    auto during = executor.subscribe_progress("run-1");
    auto result = executor.execute(job_of({entity("u1", "users", {sequence_column("id")}, 1)}), "run-1", {});
    ASSERT_TRUE(result.ok());

    // Ended, not yet cleaned up: cancel answers true without effect, and a
    // new subscriber only waits for the close.
    EXPECT_TRUE(executor.cancel("run-1"));
    auto after = executor.subscribe_progress("run-1");
    ASSERT_TRUE(after);
    // Empty and not closed: all events were sent before this receiver existed, but the registry
    // still keeps the channel open.
    EXPECT_TRUE(after->try_recv().is_empty());

    io.run();
    EXPECT_FALSE(executor.cancel("run-1"));
    EXPECT_FALSE(executor.subscribe_progress("run-1"));
    // The same receiver has gone from empty to closed, so it is the clean-up that closes the
    // channel, not the end of the run.
    EXPECT_TRUE(after->try_recv().is_closed());
    // Closing does not discard buffered events: this receiver is read for the first time after the
    // clean-up, still yields its events, and only then reports the close.
    const auto events = drain(*during);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "complete job-1 run-1 rows=1 entities=1");
    EXPECT_TRUE(during->try_recv().is_closed());
    EXPECT_TRUE(capture.contains(log::Level::Debug, "quenza_engine::executor", "Cleaned up run run-1"));
}

// Each case gets its own io_context, sink and executor. The exception does not leave execute(): it
// comes back as a failed result, and the same text is sent as the last event.
TEST(RunCleanUp, RunThatThrowsEndsWithAnErrorEventAndIsStillForgotten) {
    struct Case {
        const char* what;
        bool factory_throws;
        bool initialize_throws;
        bool finalize_throws;
        bool cancel_first;
        // The full list in order, which shows how far the run came. A throw from the factory or
        // from initialize() leaves only "start" before the error; one from finalize() comes after
        // the entity is complete.
        std::vector<std::string> events;
    };
    const std::string error = "error job-1 run-1 entity=- Internal error: out of handles";
    const Case cases[] = {
        {"sink factory throws", true, false, false, false, {"start job-1 run-1 total=3", error}},
        {"initialize throws", false, true, false, false, {"start job-1 run-1 total=3", error}},
        {"finalize throws",
         false,
         false,
         true,
         false,
         {"start job-1 run-1 total=3", "entity_start u1 users target=3", "progress u1 users 3/3 100.0%",
          "entity_complete u1 users rows=3", error}},
        {"finalize throws in a cancelled run", false, false, true, true, {"start job-1 run-1 total=3", error}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asio::io_context io;
        auto sink = std::make_shared<TestSinkState>();
        if (c.initialize_throws) sink->initialize_throws = "out of handles";
        if (c.finalize_throws) sink->finalize_throws = "out of handles";
        ExecutorSettings settings;
        settings.sink_factory = sink_factory_for(sink);
        if (c.factory_throws) {
            // The return type is spelled out because a body that only throws would otherwise give
            // a lambda returning void, which does not fit the factory type.
            settings.sink_factory = [](SinkConfig) -> Result<sink::SharedSink, SinkError> {
                throw std::runtime_error("out of handles");
            };
        }
        settings.cleanup_delay = std::chrono::milliseconds(1);
        JobExecutor executor(io.get_executor(), settings);
        executor.register_run("run-1");
        auto rx = executor.subscribe_progress("run-1");
        // Cancelled before it starts, the run opens no entity but still finalizes its sink. The
        // throw from there decides the ending: an error event and no "cancelled" event.
        if (c.cancel_first) executor.cancel("run-1");

        auto result = executor.execute(job_of({entity("u1", "users", {sequence_column("id")}, 3)}), "run-1", {});

        // ASSERT leaves the whole test function, so a failure here also skips the remaining cases.
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), "Internal error: out of handles");
        EXPECT_EQ(drain(*rx), c.events);
        io.run();
        EXPECT_FALSE(executor.cancel("run-1"));
        EXPECT_TRUE(rx->try_recv().is_closed());
    }
}

// The server stops: the writers finish the batches in hand, the queued batches are
// dropped, the sink is not finalized (nothing is written at its end) and the run
// ends cancelled, with one final event.
TEST(ExecutorStop, RunsEndWithTheBatchesInHandAndUnfinalized) {
    asio::io_context io;
    auto sink = std::make_shared<TestSinkState>();
    Gate gate;
    // Every write waits in the gate before it is recorded, which lets the test choose the moment
    // of the stop.
    sink->write_hook = [&](std::string_view, const RecordBatch&, std::uint64_t) {
        gate.pass();
        return std::optional<SinkError>();
    };
    ExecutorSettings settings;
    settings.sink_factory = sink_factory_for(sink);
    // Two writers can hold two batches. The same number returns in wait_for_arrivals(2) and in the
    // two batches expected at the end.
    settings.consumer_count = 2;
    settings.batch_channel_capacity = 4;
    settings.column_threads = 1;
    JobExecutor executor(io.get_executor(), settings);
    // The second entity is there to be left out: the stop falls while the first is being written,
    // so no entity_start for "orders" may appear.
    const DataGenJob job = job_of({entity("u1", "users", {sequence_column("id")}, 100'000),
                                   entity("o1", "orders", {sequence_column("id")}, 1000)});
    executor.register_run("run-1");
    auto rx = executor.subscribe_progress("run-1");

    std::optional<ExecuteResult> result;
    // execute() blocks until the run ends, and the run cannot end while its writers wait in the
    // gate. On the test thread nobody would be left to open it.
    std::thread run([&] { result.emplace(executor.execute(job, "run-1", {})); });
    gate.wait_for_arrivals(2);  // both writers hold a batch; the channel fills behind them
    // The stop must precede open(): released first, the writers could take more batches from the
    // channel and more than two would be recorded. stop() cannot wait for the run either, as the
    // gate is still shut.
    executor.stop();
    gate.open();
    run.join();

    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ((*result)->status, RunStatus::Cancelled);
    EXPECT_EQ(sink->batches().size(), 2u);
    EXPECT_EQ(sink->finalize_calls(), 0);
    std::vector<std::string> events = drain(*rx);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "cancelled job-1 run-1");
    // Counts every event that ends a run, since a look at the last one would miss an earlier
    // second ending. "entity_complete" is not counted, because starts_with() tests the beginning
    // of the line.
    const auto terminal = std::count_if(events.begin(), events.end(), [](const std::string& e) {
        return e.starts_with("cancelled") || e.starts_with("error") || e.starts_with("complete");
    });
    EXPECT_EQ(terminal, 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "entity_start o1 orders target=1000"), 0);

    // A run that starts after the stop ends at once, cancelled.
    executor.register_run("run-2");
    auto late = executor.execute(job, "run-2", {});
    ASSERT_TRUE(late.ok());
    EXPECT_EQ(late->status, RunStatus::Cancelled);
    // Still the two batches of run-1. The gate is open by now, so a write by run-2 would have gone
    // through and raised the count.
    EXPECT_EQ(sink->batches().size(), 2u);
}

// The failure reaches the coroutine as a value from co_await, not as an exception. The run was not
// registered beforehand, yet it gets its clean-up.
TEST(AsyncExecute, FailedSinkIsReportedToTheAwaitingCoroutineAndCleanedUp) {
    asio::io_context io;
    auto sink = std::make_shared<TestSinkState>();
    sink->initialize_error = SinkError::connection_failed("unreachable");
    ExecutorSettings settings;
    settings.sink_factory = sink_factory_for(sink);
    settings.cleanup_delay = std::chrono::milliseconds(1);
    log::Capture capture(log::Level::Debug);
    JobExecutor executor(io.get_executor(), settings);
    // No entities are needed, because the failure comes from initialize() and not from data.
    auto job = std::make_shared<const DataGenJob>(job_of({}));

    std::optional<ExecuteResult> result;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result.emplace(co_await executor.async_execute(job, "run-9", {})); },
        asio::detached);
    io.run();

    ASSERT_TRUE(result && !result->ok());
    // An error returned by the sink is reported as "Sink error: ", while an exception thrown by it
    // becomes "Internal error: ".
    EXPECT_EQ(result->error().message(), "Sink error: Connection failed: unreachable");
    EXPECT_FALSE(executor.cancel("run-9"));
    // cancel() also answers false for a run that was never known, so this log line is the proof
    // that a clean-up took place.
    EXPECT_TRUE(capture.contains(log::Level::Debug, "quenza_engine::executor", "Cleaned up run run-9"));
}

}  // namespace
}  // namespace quenza::engine
