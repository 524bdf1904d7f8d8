// Several writers append to one entity's file at once: four workers per sink, two sinks
// in this process and one in a child process. No line may tear or interleave, the CSV
// file gets exactly one header, and every row arrives exactly once.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "file_sinks_support.hpp"

using namespace quenza;
using namespace quenza::sink;
using namespace quenza::sink::testing;

namespace {

constexpr int kWorkers = 4;
// Must divide evenly by the workers, and each share by the batch size: 20,000 / 4 = 5,000 rows, or
// 10 batches of 500. A remainder would drop rows or run into the next worker's ids.
constexpr std::uint64_t kRowsPerSink = 20'000;
constexpr std::uint64_t kBatchRows = 500;
constexpr int kSinks = 3;  // two here, one in the child process

// Texts that need quoting and escaping, long enough that a batch is a large write.
std::string note_for(std::uint64_t id) { return "row \"" + std::to_string(id) + "\",\nsecond line"; }
// Length and letter follow from the id, so bytes from another row show up: id 27 gives 177 times
// 'b'.
std::string pad_for(std::uint64_t id) { return std::string(150 + id % 50, static_cast<char>('a' + id % 26)); }

// One sink, four workers, ids [first, first + kRowsPerSink).
bool run_sink(const SinkConfig& config, std::uint64_t first) {
    // Each call builds its own sink, so the two runs in this process share no sink object, only
    // the file.
    SharedSink sink = make_sink(config);
    if (!sink.with_exclusive([](Sink& s) { return s.initialize(); }).ok()) return false;
    auto keys = std::make_shared<const RecordKeys>(std::vector<std::string>{"id", "note", "pad"});
    std::atomic<bool> ok{true};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        // w is copied because the loop changes it while threads start; what is captured by
        // reference outlives them through the join below.
        workers.emplace_back([&, w] {
            const std::uint64_t per_worker = kRowsPerSink / kWorkers;
            // With first = 20,000, worker 2 begins at 30,000 and stops before 35,000.
            const std::uint64_t begin = first + w * per_worker;
            for (std::uint64_t b = begin; b < begin + per_worker; b += kBatchRows) {
                RecordBatch batch(keys, kBatchRows);
                for (std::uint64_t id = b; id < b + kBatchRows; ++id) {
                    auto row = batch.append_row();
                    row[0] = Value::u64(id);
                    row[1] = Value::string(note_for(id));
                    row[2] = Value::string(pad_for(id));
                }
                auto r = sink.with_shared([&](Sink& s) { return s.write_batch("entity", std::move(batch)); });
                // A short count is a failure too. The flag is only ever cleared, so the workers
                // need no order among themselves.
                if (!r.ok() || r->records_written != kBatchRows) ok = false;
            }
        });
    }
    for (auto& t : workers) t.join();
    // finalize has to wait until no worker can write any more, and it is skipped once a write has
    // failed.
    return ok && sink.with_exclusive([](Sink& s) { return s.finalize(); }).ok();
}

// Runs all sinks at once; the third in a forked process, so only the file lock separates it.
void run_all(const SinkConfig& config) {
    // Forked before the two threads start: a child made from a multithreaded process could inherit
    // locks whose owners do not exist in it.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(run_sink(config, 2 * kRowsPerSink) ? 0 : 1);
    bool ok_a = false, ok_b = false;
    std::thread a([&] { ok_a = run_sink(config, 0); });
    std::thread b([&] { ok_b = run_sink(config, kRowsPerSink); });
    a.join();
    b.join();
    int status = 0;
    // Waiting here means that the callers read the file only after all three sinks are done.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(ok_a);
    EXPECT_TRUE(ok_b);
}

// RFC 4180 records; a malformed file (a quote inside a bare field, text after a closing
// quote, an unterminated quote) fails the test.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    // fields collects the current record and field the current value; i is always the next unread
    // byte.
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    std::string field;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"') {
            ++i;
            while (true) {
                if (i >= text.size()) {
                    ADD_FAILURE() << "unterminated quote";
                    return records;
                }
                if (text[i] == '"') {
                    // A doubled quote stands for one and does not end the field. The note of id 7
                    // is stored with ""7"", which yields "7" in quotes, and the comma and line
                    // break after it are plain text.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.push_back(text[i++]);
            }
            // Only a comma, a line end or the end of the text may follow the closing quote;
            // anything else is a sign of interleaved writes.
            if (i < text.size() && text[i] != ',' && text[i] != '\n') {
                ADD_FAILURE() << "text after a closing quote at byte " << i;
                return records;
            }
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\n') {
                if (text[i] == '"') {
                    ADD_FAILURE() << "quote inside a bare field at byte " << i;
                    return records;
                }
                field.push_back(text[i++]);
            }
        }
        fields.push_back(std::move(field));
        // A moved-from string has an unspecified value, so it is cleared before reuse.
        field.clear();
        if (i < text.size() && text[i] == '\n') {
            records.push_back(std::move(fields));
            fields.clear();
        }
        ++i;
    }
    // Fields left over mean that the text stopped before a line end. Empty text passes here, so
    // the callers check the record count.
    EXPECT_TRUE(fields.empty()) << "last record without a line end";
    return records;
}

}  // namespace

TEST(FileSinkConcurrency, CsvRowsArriveWholeOnceWithOneHeader) {
    TempDir tmp;
    run_all(file_config(SinkType::Csv, tmp.path));

    auto records = parse_csv(read_file(tmp.path / "entity.csv"));
    // 1 + 3 * 20,000 = 60,001; a second header would add one.
    ASSERT_EQ(records.size(), 1 + kSinks * kRowsPerSink);
    EXPECT_EQ(records[0], (std::vector<std::string>{"id", "note", "pad"}));
    std::set<std::uint64_t> seen;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const auto& rec = records[r];
        ASSERT_EQ(rec.size(), 3u) << "record " << r;
        const std::uint64_t id = std::stoull(rec[0]);
        ASSERT_EQ(rec[1], note_for(id));
        ASSERT_EQ(rec[2], pad_for(id));
        // insert reports false for an id that is already in the set.
        ASSERT_TRUE(seen.insert(id).second) << "id " << id << " twice";
    }
    EXPECT_EQ(seen.size(), kSinks * kRowsPerSink);
    // The set is sorted: 60,000 distinct unsigned ids with 59,999 as the largest leave no gap from
    // 0 upwards.
    EXPECT_EQ(*seen.rbegin(), kSinks * kRowsPerSink - 1);
}

TEST(FileSinkConcurrency, NdjsonLinesArriveWholeOnce) {
    TempDir tmp;
    run_all(file_config(SinkType::Json, tmp.path));

    const std::string text = read_file(tmp.path / "entity.ndjson");
    ASSERT_FALSE(text.empty());
    // The loop below relies on this: every find then meets a line end, and start stops exactly at
    // the text size.
    ASSERT_EQ(text.back(), '\n');
    std::set<std::uint64_t> seen;
    constexpr std::string_view prefix = "{\"id\":";
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line.substr(0, 80);
        // stoull stops at the comma after the id, so taking up to 12 characters is enough.
        const std::uint64_t id = std::stoull(line.substr(prefix.size(), 12));
        // The whole line is rebuilt from its id. The line break inside the note is escaped in
        // JSON, so it does not split the line.
        std::string expected = "{\"id\":" + std::to_string(id) + ",\"note\":\"row \\\"" + std::to_string(id) +
                               "\\\",\\nsecond line\",\"pad\":\"" + pad_for(id) + "\"}";
        ASSERT_EQ(line, expected);
        ASSERT_TRUE(seen.insert(id).second) << "id " << id << " twice";
    }
    EXPECT_EQ(seen.size(), kSinks * kRowsPerSink);
}

// The header race: writers that find a new file empty at the same moment. Eight writers,
// four in each of two processes, are released together onto a fresh file, many times.
TEST(FileSinkConcurrency, CsvHeaderIsWrittenOnceWhenWritersStartTogether) {
    constexpr int kRounds = 100;
    constexpr int kThreads = 4;
    constexpr int kWriters = 2 * kThreads;
    TempDir tmp;
    const SinkConfig config = file_config(SinkType::Csv, tmp.path);
    // The shared mapping is made before the fork, so both processes count in the same memory; an
    // ordinary variable would be copied.
    void* mem = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* arrived = new (mem) std::atomic<int>(0);

    auto run = [&](int process) {
        SharedSink sink = make_sink(config);
        std::vector<std::thread> threads;
        std::atomic<bool> all_ok{true};
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    // A barrier that is never reset: round 0 opens at 8 arrivals, round 1 at 16.
                    // No writer can arrive for the next round before its present one has opened.
                    arrived->fetch_add(1);
                    while (arrived->load() < (round + 1) * kWriters) std::this_thread::yield();
                    // Gives the ids 0 to 7 across both processes; thread 2 of process 1 writes 6.
                    RecordBatch batch = make_batch({"id"}, {{Value::u64(process * kThreads + t)}});
                    auto r = sink.with_shared(
                        [&](Sink& s) { return s.write_batch("r" + std::to_string(round), std::move(batch)); });
                    // The loop goes on after a failure, since a writer that left would keep the
                    // others waiting at the barrier for good.
                    if (!r.ok()) all_ok = false;
                }
            });
        }
        for (auto& th : threads) th.join();
        return all_ok.load();
    };
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(run(1) ? 0 : 1);
    // Has to run before waitpid: the child cannot pass the barrier without this half of the
    // writers.
    const bool parent_ok = run(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::munmap(mem, sizeof(std::atomic<int>));
    ASSERT_TRUE(parent_ok);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    for (int round = 0; round < kRounds; ++round) {
        auto records = parse_csv(read_file(tmp.path / ("r" + std::to_string(round) + ".csv")));
        // One header and eight rows; a header written twice would make ten records.
        ASSERT_EQ(records.size(), 1u + kWriters) << "round " << round;
        EXPECT_EQ(records[0], std::vector<std::string>{"id"}) << "round " << round;
        std::set<std::string> ids;
        for (std::size_t i = 1; i < records.size(); ++i) ids.insert(records[i].at(0));
        // Eight different ids in eight rows mean that no row was lost or doubled.
        EXPECT_EQ(ids.size(), std::size_t{kWriters}) << "round " << round;
    }
}
