#include <gtest/gtest.h>
#include <sys/resource.h>

#include <regex>

#include "file_sinks_support.hpp"
#include "quenza-model/log.hpp"

using namespace quenza;
using namespace quenza::sink;
using namespace quenza::sink::testing;

namespace {

Value arr(std::vector<Value> items) { return Value::array(std::move(items)); }
Value obj(std::vector<json::Member> members) { return Value::object(std::move(members)); }
Value str(std::string_view s) { return Value::string(s); }

SharedSink json_sink(const fs::path& dir, const char* format, std::optional<std::string> pattern = std::nullopt) {
    SinkConfig config = file_config(SinkType::Json, dir);
    if (format) config.json_format = format;
    config.file_name_pattern = std::move(pattern);
    return make_sink(config);
}

// The batches both tests feed: key order kept, escapes, numbers, nesting, empty values.
std::vector<RecordBatch> sample_batches() {
    std::vector<RecordBatch> batches;
    batches.push_back(
        make_batch({"id", "name", "score"}, {{Value::u64(1), str("Zo\u00eb \"Q\"\\\n\t\x01"), Value::f64(1.0)},
                                             {Value::i64(-2), Value::null(), Value::f64(2.5e-7)}}));
    batches.push_back(
        make_batch({"tags", "meta", "none"},
                   {{arr({str("a"), Value::u64(1)}), obj({{"k", Value::boolean(true)}, {"e", arr({})}}), obj({})}}));
    batches.push_back(make_batch({}, {{}}));
    return batches;
}

}  // namespace

TEST(NdjsonSink, ExactBytes) {
    TempDir tmp;
    SharedSink sink = json_sink(tmp.path, "ndjson");
    for (auto& b : sample_batches()) ASSERT_TRUE(write(sink, "t", std::move(b)).ok());
    EXPECT_EQ(read_file(tmp.path / "t.ndjson"),
              "{\"id\":1,\"name\":\"Zo\u00eb \\\"Q\\\"\\\\\\n\\t\\u0001\",\"score\":1.0}\n"
              "{\"id\":-2,\"name\":null,\"score\":2.5e-7}\n"
              "{\"tags\":[\"a\",1],\"meta\":{\"k\":true,\"e\":[]},\"none\":{}}\n"
              "{}\n");
}

TEST(NdjsonSink, AppendsAcrossBatchesAndRuns) {
    TempDir tmp;
    log::Capture capture;
    for (int run = 0; run < 2; ++run) {
        SharedSink sink = json_sink(tmp.path, run == 0 ? nullptr : "ndjson");  // absent means NDJSON
        auto empty = write(sink, "t", make_batch({"id"}, {}));
        ASSERT_TRUE(empty.ok());
        EXPECT_FALSE(empty->file_path.has_value());
        auto r = write(sink, "t", make_batch({"id"}, {{Value::u64(run)}, {Value::u64(run + 10)}}));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->records_written, 2u);
        EXPECT_EQ(r->file_path, (tmp.path / "t.ndjson").string());
        EXPECT_EQ(r->bytes_written, std::optional<std::uint64_t>(fs::file_size(tmp.path / "t.ndjson")));
        ASSERT_TRUE(finalize(sink).ok());
    }
    EXPECT_EQ(read_file(tmp.path / "t.ndjson"), "{\"id\":0}\n{\"id\":10}\n{\"id\":1}\n{\"id\":11}\n");
    auto lines = capture.messages("quenza_sink::json");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("Wrote 2 NDJSON records to .*/t\\.ndjson in [0-9]+ms")));
    EXPECT_EQ(lines[1], "JSON sink finalized. Total bytes written: 19");  // this run's lines only
}

TEST(JsonArraySink, ExactBytes) {
    TempDir tmp;
    log::Capture capture;
    SharedSink sink = json_sink(tmp.path, "array");
    std::ofstream(tmp.path / "t.json") << "stale contents of an earlier run";
    for (auto& b : sample_batches()) {
        auto r = write(sink, "t", std::move(b));
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE(r->file_path.has_value());
        EXPECT_FALSE(r->bytes_written.has_value());
    }
    ASSERT_TRUE(write(sink, "t", make_batch({"id"}, {})).ok());
    EXPECT_EQ(read_file(tmp.path / "t.json"), "stale contents of an earlier run");  // nothing before finalize
    ASSERT_TRUE(finalize(sink).ok());

    const std::string expected =
        "[\n"
        "  {\n"
        "    \"id\": 1,\n"
        "    \"name\": \"Zo\u00eb \\\"Q\\\"\\\\\\n\\t\\u0001\",\n"
        "    \"score\": 1.0\n"
        "  },\n"
        "  {\n"
        "    \"id\": -2,\n"
        "    \"name\": null,\n"
        "    \"score\": 2.5e-7\n"
        "  },\n"
        "  {\n"
        "    \"tags\": [\n"
        "      \"a\",\n"
        "      1\n"
        "    ],\n"
        "    \"meta\": {\n"
        "      \"k\": true,\n"
        "      \"e\": []\n"
        "    },\n"
        "    \"none\": {}\n"
        "  },\n"
        "  {}\n"
        "]";
    EXPECT_EQ(read_file(tmp.path / "t.json"), expected);
    EXPECT_EQ(list_dir(tmp.path), std::vector<std::string>{"t.json"});
    EXPECT_EQ(
        capture.messages("quenza_sink::json"),
        (std::vector<std::string>{"Wrote 4 records to " + (tmp.path / "t.json").string(),
                                  "JSON sink finalized. Total bytes written: " + std::to_string(expected.size())}));
}

TEST(JsonArraySink, OneFilePerEntityNamedAtFinalize) {
    TempDir tmp;
    SharedSink sink = json_sink(tmp.path, "array", "{entity}_{timestamp}.json");
    ASSERT_TRUE(write(sink, "orders", make_batch({"id"}, {{Value::u64(1)}})).ok());
    ASSERT_TRUE(write(sink, "users", make_batch({"id"}, {{Value::u64(2)}})).ok());
    ASSERT_TRUE(write(sink, "orders", make_batch({"id"}, {{Value::u64(3)}})).ok());
    ASSERT_TRUE(write(sink, "empty", make_batch({"id"}, {})).ok());
    ASSERT_TRUE(finalize(sink).ok());
    auto names = list_dir(tmp.path);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex("orders_20[0-9]{6}_[0-9]{6}\\.json")));
    EXPECT_TRUE(std::regex_match(names[1], std::regex("users_20[0-9]{6}_[0-9]{6}\\.json")));
    EXPECT_EQ(read_file(tmp.path / names[0]), "[\n  {\n    \"id\": 1\n  },\n  {\n    \"id\": 3\n  }\n]");
}

TEST(JsonArraySink, NothingBufferedWritesNothing) {
    TempDir tmp;
    log::Capture capture;
    SharedSink sink = json_sink(tmp.path, "array");
    ASSERT_TRUE(finalize(sink).ok());
    EXPECT_TRUE(list_dir(tmp.path).empty());
    EXPECT_EQ(capture.messages("quenza_sink::json"),
              std::vector<std::string>{"JSON sink finalized. Total bytes written: 0"});
}

TEST(JsonArraySink, AFileThatCannotBeCreatedFailsItsBatchAndLeavesNothing) {
    TempDir tmp;
    log::Capture capture;
    // "a/x.json" cannot be created (no directory a); "b/x.json" can.
    fs::create_directory(tmp.path / "b");
    SharedSink sink = json_sink(tmp.path, "array", "{entity}/x.json");
    auto failed = write(sink, "a", make_batch({"id"}, {{Value::u64(1)}}));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "File error: Failed to create file: No such file or directory (os error 2)");
    ASSERT_TRUE(write(sink, "b", make_batch({"id"}, {{Value::u64(2)}})).ok());
    // Until finalize only a hidden temporary file exists; the array appears whole.
    for (const auto& name : list_dir(tmp.path / "b")) EXPECT_EQ(name.front(), '.') << name;
    ASSERT_TRUE(finalize(sink).ok());
    EXPECT_EQ(list_dir(tmp.path / "b"), std::vector<std::string>{"x.json"});
    EXPECT_EQ(read_file(tmp.path / "b" / "x.json"), "[\n  {\n    \"id\": 2\n  }\n]");
    EXPECT_FALSE(fs::exists(tmp.path / "a"));
}

TEST(JsonArraySink, ADroppedSinkLeavesNoFile) {
    TempDir tmp;
    {
        SharedSink sink = json_sink(tmp.path, "array");
        ASSERT_TRUE(write(sink, "t", make_batch({"id"}, {{Value::u64(1)}})).ok());
    }  // a run that never reached finalize
    EXPECT_TRUE(list_dir(tmp.path).empty());
}

TEST(JsonSinkNaming, RefusalsSurfaceFromTheBatch) {
    TempDir tmp;
    struct Case {
        const char* format;
        std::optional<std::string> pattern;
        std::string entity;
        std::string message;
    } cases[] = {
        {"ndjson", std::nullopt, "../up",
         "File error: Invalid entity name '../up': a file name cannot contain a path separator"},
        {"ndjson", "../{entity}", "t", "File error: Invalid file name '../t': it must not contain a '..' component"},
        {"array", std::nullopt, "a\\b",
         "File error: Invalid entity name 'a\\b': a file name cannot contain a path separator"},
        {"array", "/etc/{entity}.json", "t",
         "File error: Invalid file name '/etc/t.json': it must be relative to the output directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entity);
        SharedSink sink = json_sink(tmp.path / "out", c.format, c.pattern);
        auto w = write(sink, c.entity, make_batch({"id"}, {{Value::u64(1)}}));
        ASSERT_FALSE(w.ok());
        EXPECT_EQ(w.error().message(), c.message);
        EXPECT_TRUE(finalize(sink).ok());
    }
    EXPECT_EQ(list_dir(tmp.path), std::vector<std::string>{});
}

// An entity that lost a batch gets no array: a shorter array would pass for a complete
// result. An older file of the same name stays as it was; other entities are unharmed.
TEST(JsonArraySink, AFailedAppendPublishesNoArray) {
    TempDir tmp;
    std::ofstream(tmp.path / "t.json") << "previous";
    SharedSink sink = json_sink(tmp.path, "array");
    ASSERT_TRUE(write(sink, "t", make_batch({"id"}, {{Value::u64(1)}})).ok());
    ASSERT_TRUE(write(sink, "u", make_batch({"id"}, {{Value::u64(1)}})).ok());

    // Files may not grow past 64 bytes: the next batch gets part way, then fails.
    RecordBatch big = make_batch({"id"}, {});
    for (int i = 0; i < 100; ++i) big.append_row()[0] = Value::u64(1000000 + i);
    auto failed = [&] {
        FileSizeLimit limit(64);
        EXPECT_TRUE(limit.set());
        return write(sink, "t", std::move(big));
    }();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "Write failed: File too large (os error 27)");

    // The entity's later batches cannot mend its array.
    auto later = write(sink, "t", make_batch({"id"}, {{Value::u64(2)}}));
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().message(), failed.error().message());
    ASSERT_TRUE(finalize(sink).ok());
    EXPECT_EQ(list_dir(tmp.path), (std::vector<std::string>{"t.json", "u.json"}));
    EXPECT_EQ(read_file(tmp.path / "t.json"), "previous");
    EXPECT_EQ(read_file(tmp.path / "u.json"), "[\n  {\n    \"id\": 1\n  }\n]");
}

// Between batches no entity holds a file open, so a run may have more entities than the
// process may have open files at once.
TEST(JsonArraySink, EntitiesHoldNoOpenFileBetweenBatches) {
    TempDir tmp;
    SharedSink sink = json_sink(tmp.path, "array");
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // Room for what is open now plus a few, far fewer than the entities below.
    int open_now = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++open_now;
    }
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(open_now + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    constexpr int kEntities = 64;
    std::vector<std::string> failures;
    for (int round = 0; round < 2; ++round)
        for (int e = 0; e < kEntities; ++e) {
            auto r = write(sink, "e" + std::to_string(e), make_batch({"id"}, {{Value::u64(round)}}));
            if (!r.ok()) failures.push_back(r.error().message());
        }
    auto done = finalize(sink);
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(failures, std::vector<std::string>{});
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_EQ(list_dir(tmp.path).size(), static_cast<std::size_t>(kEntities));
    EXPECT_EQ(read_file(tmp.path / "e7.json"), "[\n  {\n    \"id\": 0\n  },\n  {\n    \"id\": 1\n  }\n]");
}
