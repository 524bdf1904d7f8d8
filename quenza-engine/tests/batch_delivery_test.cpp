// Every generated row reaches the sink exactly once, however the writers
// behave, and generation runs ahead of the writers only by the channel's room.
#include <algorithm>
#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "quenza-engine/job_executor.hpp"
#include "test_sinks.hpp"

namespace quenza::engine {
namespace {

using namespace testing;

TEST(BatchDelivery, HundredThousandRowsArriveOnceWithSlowAndFailingWriters) {
    struct Case {
        const char* what;
        bool slow;
        bool failing;
    };
    const Case cases[] = {
        {"plain writers", false, false},
        {"slow writers", true, false},
        {"failing writers", false, true},
        {"slow and failing writers", true, true},
    };
    constexpr std::uint64_t kRows = 100'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boost::asio::io_context io;
        auto sink = std::make_shared<TestSinkState>();
        sink->write_hook = [&c](std::string_view, const RecordBatch&, std::uint64_t call) -> std::optional<SinkError> {
            // Some writes take long enough for the others to overtake them.
            if (c.slow && call % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (c.failing && call % 7 == 3) return SinkError::write_failed("rejected");
            return std::nullopt;
        };
        ExecutorSettings settings;
        settings.sink_factory = sink_factory_for(sink);
        JobExecutor executor(io.get_executor(), settings);
        DataGenJob job = job_of({entity("e1", "events", {sequence_column("seq"), null_column("payload")}, kRows)});

        auto result = executor.execute(job, "run-1", {});

        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result->total_rows, kRows);
        std::vector<std::uint64_t> seen;
        std::uint64_t written = 0;
        for (const SeenBatch& b : sink->batches()) {
            EXPECT_LE(b.records.size(), 1000u);
            for (std::size_t i = 0; i < b.records.size(); ++i) seen.push_back(b.records.row(i)[0].as_u64());
            if (b.written) written += b.records.size();
        }
        std::sort(seen.begin(), seen.end());
        ASSERT_EQ(seen.size(), kRows);
        for (std::uint64_t i = 0; i < kRows; ++i) ASSERT_EQ(seen[i], i + 1) << "row " << i;
        EXPECT_EQ(result->rows_written, written);
        EXPECT_EQ(result->status, c.failing ? RunStatus::Failed : RunStatus::Completed);
        EXPECT_EQ(written == kRows, !c.failing);
        EXPECT_EQ(sink->writes_after_finalize(), 0);
    }
}

TEST(BatchDelivery, GenerationWaitsWhenTheChannelIsFull) {
    constexpr std::uint64_t kCapacity = 3;
    constexpr std::uint64_t kWriters = 2;
    boost::asio::io_context io;
    auto sink = std::make_shared<TestSinkState>();
    Gate gate;
    sink->write_hook = [&gate](std::string_view, const RecordBatch&, std::uint64_t) {
        gate.pass();
        return std::optional<SinkError>();
    };
    ExecutorSettings settings = small_settings(kCapacity, kWriters, 10);
    settings.sink_factory = sink_factory_for(sink);
    JobExecutor executor(io.get_executor(), settings);
    executor.register_run("run-1");
    auto rx = executor.subscribe_progress("run-1");
    DataGenJob job = job_of({entity("e1", "events", {sequence_column("seq")}, 1'000)});

    std::optional<ExecuteResult> result;
    std::thread runner([&] { result.emplace(executor.execute(job, "run-1", {})); });

    // Every writer holds a batch at the gate and the channel is full: exactly
    // capacity + writers batches have been sent.
    std::vector<std::string> events;
    while (events.size() < 2 + kCapacity + kWriters) {
        auto r = rx->recv();
        ASSERT_TRUE(r.has_value());
        events.push_back(describe(r.value()));
    }
    gate.wait_for_arrivals(static_cast<int>(kWriters));
    // Generation now waits to send one more batch, or is about to build it;
    // the flag stops it before any further batch.
    executor.cancel("run-1");
    gate.open();
    runner.join();

    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ((*result)->status, RunStatus::Cancelled);
    const std::uint64_t batches = (*result)->total_rows / 10;
    EXPECT_GE(batches, kCapacity + kWriters);
    EXPECT_LE(batches, kCapacity + kWriters + 1);
    EXPECT_EQ(sink->batches().size(), batches);
}

// The writers take the batches in the order of generation but finish them in any order:
// a batch of one entity can reach the sink after every batch of the next, yet only the
// batches the other writers held when the next entity's first batch was taken.
TEST(BatchDelivery, BatchesOfAnEntityCanFollowAllOfTheNextOnlyWhileTheOtherWritersHoldThem) {
    boost::asio::io_context io;
    auto sink = std::make_shared<TestSinkState>();
    const auto b_written = [&] {
        const auto seen = sink->batches();
        return std::count_if(seen.begin(), seen.end(), [](const SeenBatch& b) { return b.entity_name == "B"; });
    };
    sink->write_hook = [&](std::string_view, const RecordBatch&, std::uint64_t call) {
        // The first three writes (of A: B's batches come after all of A's) wait until B is written.
        if (call < 3)
            while (b_written() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::optional<SinkError>();
    };
    ExecutorSettings settings = small_settings(1, 4, 10);
    settings.column_threads = 1;
    settings.sink_factory = sink_factory_for(sink);
    JobExecutor executor(io.get_executor(), settings);
    const DataGenJob job =
        job_of({entity("a", "A", {sequence_column("id")}, 40), entity("b", "B", {sequence_column("id")}, 50)});

    auto result = executor.execute(job, "run-1", {});

    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->status, RunStatus::Completed);
    std::vector<std::string> order;
    for (const SeenBatch& b : sink->batches()) order.push_back(b.entity_name);
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "B", "B", "B", "B", "A", "A", "A"}));
}

}  // namespace
}  // namespace quenza::engine

namespace quenza::engine {
namespace {

using namespace testing;

// However many threads share the columns, every row holds what a single thread
// would have generated for it: sequences count in row order within
// each batch, sequential lists follow the row index, a repeated column name keeps
// the later column's value.
TEST(BatchDelivery, SplittingColumnsAcrossThreadsKeepsEveryGeneratorInRowOrder) {
    constexpr std::uint64_t kRows = 50'000;
    const std::vector<std::string> colours = {"red", "green", "blue"};
    for (std::uint32_t threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(::testing::Message() << threads << " column threads");
        boost::asio::io_context io;
        auto sink = std::make_shared<TestSinkState>();
        ExecutorSettings settings;
        settings.column_threads = threads;
        settings.sink_factory = sink_factory_for(sink);
        JobExecutor executor(io.get_executor(), settings);
        DataGenJob job =
            job_of({entity("e1", "events",
                           {sequence_column("id"), sequential_list_column("colour", colours), null_column("dup"),
                            sequence_column("big", 1'000'000), sequence_column("dup", 500)},
                           kRows)});

        auto result = executor.execute(job, "run-1", {});

        ASSERT_TRUE(result.ok());
        ASSERT_EQ(result->status, RunStatus::Completed);
        std::uint64_t rows = 0;
        for (const SeenBatch& b : sink->batches()) {
            ASSERT_EQ(b.records.keys().names(), (std::vector<std::string>{"id", "colour", "dup", "big"}));
            for (std::size_t i = 0; i < b.records.size(); ++i) {
                auto row = b.records.row(i);
                const std::uint64_t index = row[0].as_u64() - 1;  // the row's place in the entity
                ASSERT_EQ(row[1].as_string(), colours[index % 3]) << "row " << index;
                ASSERT_EQ(row[2].as_u64(), 500 + index) << "row " << index;
                ASSERT_EQ(row[3].as_u64(), 1'000'000 + index) << "row " << index;
                if (i > 0) {
                    ASSERT_EQ(row[0].as_u64(), b.records.row(i - 1)[0].as_u64() + 1);
                }
                ++rows;
            }
        }
        EXPECT_EQ(rows, kRows);
    }
}

}  // namespace
}  // namespace quenza::engine
