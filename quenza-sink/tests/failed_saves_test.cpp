// What a failed save leaves behind, for every file format written here: no open
// descriptor, no temporary file beside the target, appended files that end on a
// whole row, and no file written at the end in place of a result that lost rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "file_sinks_support.hpp"

namespace quenza::sink::testing {
namespace {

RecordBatch numbered(std::uint64_t from, std::uint64_t count) {
    RecordBatch batch = make_batch({"id", "name"}, {});
    for (std::uint64_t i = from; i < from + count; ++i) {
        auto cells = batch.append_row();
        cells[0] = Value::u64(i);
        cells[1] = Value::string("row number " + std::to_string(i));
    }
    return batch;
}

// Every line of an appended file is one whole row: "id,name" or one JSON object.
void expect_whole_rows(const std::string& text, bool json_lines) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        if (json_lines) EXPECT_TRUE(line.starts_with("{\"id\":") && line.ends_with("\"}")) << line;
        else EXPECT_EQ(std::count(line.begin(), line.end(), ','), 1) << line;
        start = end + 1;
    }
}

TEST(FailedSaves, LeaveNoDescriptorNoTemporaryFileAndNoPartialResult) {
    struct Case {
        const char* name;
        SinkType type;
        const char* json_format;
        const char* file;
        bool appended;  //!< written batch by batch; otherwise put in place at the end
    } cases[] = {
        {"csv", SinkType::Csv, nullptr, "t.csv", true},
        {"ndjson", SinkType::Json, "ndjson", "t.ndjson", true},
        {"json array", SinkType::Json, "array", "t.json", false},
        {"parquet", SinkType::Parquet, nullptr, "t.parquet", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path target = tmp.path / c.file;
        if (!c.appended) std::ofstream(target) << "previous";
        const std::size_t before = open_descriptors();
        {
            SinkConfig config = file_config(c.type, tmp.path);
            if (c.json_format) config.json_format = c.json_format;
            SharedSink sink = make_sink(config);
            ASSERT_TRUE(sink.with_exclusive([](Sink& s) { return s.initialize(); }).ok());
            ASSERT_TRUE(write(sink, "t", numbered(0, 10)).ok());
            {
                // The disk is full: files may not grow past 4 KiB.
                FileSizeLimit limit(4096);
                ASSERT_TRUE(limit.set());
                (void)write(sink, "t", numbered(10, 2000));
                (void)write(sink, "t", numbered(2010, 5));
                (void)finalize(sink);
            }
            if (c.appended) {
                expect_whole_rows(read_file(target), c.type == SinkType::Json);
            } else {
                // The run is failed by the writes that failed; the old file stays.
                EXPECT_EQ(read_file(target), "previous");
            }
            EXPECT_EQ(list_dir(tmp.path), std::vector<std::string>{c.file});
        }
        EXPECT_EQ(open_descriptors(), before);
    }
}

}  // namespace
}  // namespace quenza::sink::testing
