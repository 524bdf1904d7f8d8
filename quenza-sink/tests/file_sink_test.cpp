/*
 * Tests what file sinks share: how an output name is built and refused, how the directory is
 * prepared and probed, and how AtomicFile puts a finished file in place. Naming and directory
 * tests use a sink that writes no rows, so only the base class acts. AtomicFile tests go through
 * create, write and, where a result is wanted, commit, then count what is left in the directory.
 * The remaining tests run real sinks from create_sink through write_batch and finalize and compare
 * the resulting files.
 */
#include "quenza-sink/file_sink.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "quenza-model/log.hpp"
#include "quenza-sink/factory.hpp"
#include "quenza-test/temp_dir.hpp"

using namespace quenza;
using namespace quenza::sink;
namespace fs = std::filesystem;

namespace {

// initialize, test_connection and build_output_path run as FileSink defines them; the overrides
// only satisfy the interface and report success.
class ProbeSink final : public FileSink {
public:
    // The label and the log target come back in the expected log lines: "CSV output directory:
    // ..." under "quenza_sink::csv".
    ProbeSink(fs::path dir, SinkConfig config)
        : FileSink(std::move(dir), std::move(config), {"CSV", "quenza_sink::csv"}) {}
    Result<WriteResult, SinkError> write_batch(std::string_view, RecordBatch) override { return WriteResult{}; }
    VoidResult finalize() override { return {}; }
    SinkType sink_type() const override { return SinkType::Csv; }
};

using TempDir = quenza::test_support::TempDir;

// Without a pattern the name is the entity plus the extension: "orders" and "ext" give
// "orders.ext".
ProbeSink sink_with_pattern(const fs::path& dir, std::optional<std::string> pattern) {
    SinkConfig c;
    c.file_name_pattern = std::move(pattern);
    return ProbeSink(dir, c);
}

}  // namespace

TEST(FileSinkNaming, PatternsAndExtensions) {
    fs::path dir = "out";
    // A pattern brings its own extension, so "ext" is not added to it. A "{timestamp}" inside the
    // entity name is expanded too, so the entity has to go in before the timestamp is replaced.
    // Unknown placeholders stay as they are, and ".." without a pattern becomes "...ext", an
    // ordinary file name.
    struct Case {
        std::optional<std::string> pattern;
        std::string entity;
        std::string expected;  // a regular expression for the file name
    } cases[] = {
        {std::nullopt, "orders", "orders\\.ext"},
        {"{entity}-{entity}", "a", "a-a"},
        {"export.csv", "users", "export\\.csv"},
        {"{entity}_{timestamp}.csv", "users", "users_20[0-9]{6}_[0-9]{6}\\.csv"},
        {"{entity}.csv", "x{timestamp}", "x20[0-9]{6}_[0-9]{6}\\.csv"},
        {"sub/{entity}.csv", "users", "sub/users\\.csv"},
        {"{entity}{other}.csv", "a", "a\\{other\\}\\.csv"},
        {std::nullopt, "..", "\\.\\.\\.ext"},
    };
    for (const Case& c : cases) {
        auto sink = sink_with_pattern(dir, c.pattern);
        auto path = sink.build_output_path(c.entity, "ext");
        ASSERT_TRUE(path.ok()) << c.entity;
        // This compares path text only, so "out" need not exist.
        std::string rel = path->lexically_relative(dir).generic_string();
        // regex_match has to cover the whole name, so a surplus suffix fails.
        EXPECT_TRUE(std::regex_match(rel, std::regex(c.expected))) << rel;
    }
}

TEST(FileSinkNaming, NamesThatWouldLeaveTheDirectoryAreRefused) {
    // Separators are refused in the entity name but allowed in the pattern. The finished name is
    // checked as well, which is why the messages show it with the entity filled in. The entity
    // ".." fails here because the pattern "{entity}" adds no extension to it. The name with a NUL
    // is given with its length, 3, since a plain literal would end at the NUL.
    struct Case {
        std::optional<std::string> pattern;
        std::string entity;
        std::string message;
    } cases[] = {
        {std::nullopt, "../evil",
         "File error: Invalid entity name '../evil': a file name cannot contain a path separator"},
        {std::nullopt, "a/b", "File error: Invalid entity name 'a/b': a file name cannot contain a path separator"},
        {"{entity}.csv", "..\\x",
         "File error: Invalid entity name '..\\x': a file name cannot contain a path separator"},
        {"../{entity}.csv", "a", "File error: Invalid file name '../a.csv': it must not contain a '..' component"},
        {"x/../../{entity}", "a", "File error: Invalid file name 'x/../../a': it must not contain a '..' component"},
        {"{entity}", "..", "File error: Invalid file name '..': it must not contain a '..' component"},
        {"/etc/{entity}", "a", "File error: Invalid file name '/etc/a': it must be relative to the output directory"},
        {"{entity}", std::string("a\0b", 3), "File error: Invalid file name: it contains a NUL byte"},
        {"{entity}", "", "File error: Invalid file name: it is empty"},
    };
    for (const Case& c : cases) {
        auto sink = sink_with_pattern("out", c.pattern);
        auto path = sink.build_output_path(c.entity, "csv");
        ASSERT_FALSE(path.ok()) << c.message;
        EXPECT_EQ(path.error().message(), c.message);
    }
}

TEST(FileSinkNaming, TimestampFormat) {
    // 2025-03-14 09:30:05 UTC
    auto t = std::chrono::system_clock::from_time_t(1741944605);
    // The expected text is UTC, so the result must not depend on the time zone of the machine.
    EXPECT_EQ(format_file_timestamp(t), "20250314_093005");
}

TEST(FileSinkLifecycle, InitializeCreatesTheDirectoryAndLogsIt) {
    TempDir tmp;
    log::Capture capture;
    // Neither "a" nor "b" exists yet, so initialize has to create the parent too.
    fs::path dir = tmp.path / "a" / "b";
    ProbeSink sink(dir, SinkConfig{});
    ASSERT_TRUE(sink.initialize().ok());
    // Repeating the call must succeed on the existing directory and log again, hence two equal
    // messages below.
    ASSERT_TRUE(sink.initialize().ok());
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(
        capture.messages("quenza_sink::csv"),
        (std::vector<std::string>{"CSV output directory: " + dir.string(), "CSV output directory: " + dir.string()}));
}

TEST(FileSinkLifecycle, InitializeAndProbeFailOnAFile) {
    TempDir tmp;
    fs::path file = tmp.path / "plain";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // sink meets it.
    std::ofstream(file) << "x";
    ProbeSink sink(file, SinkConfig{});
    auto init = sink.initialize();
    ASSERT_FALSE(init.ok());
    EXPECT_EQ(init.error().kind, SinkError::Kind::FileError);
    // rfind with position 0 is a prefix test; the system's reason after the prefix is left open.
    EXPECT_EQ(init.error().message().rfind("File error: Failed to create output directory: ", 0), 0u);
    // The same obstacle gives "Cannot create" here and "Failed to create" from initialize, so the
    // text tells which call failed.
    auto probe = sink.test_connection();
    ASSERT_FALSE(probe.ok());
    EXPECT_EQ(probe.error().message().rfind("File error: Cannot create output directory: ", 0), 0u);
}

TEST(FileSinkLifecycle, ProbeWritesAndRemovesItsFile) {
    TempDir tmp;
    fs::path dir = tmp.path / "new";
    std::ofstream(tmp.path / ".write_test") << "old";
    ProbeSink sink(dir, SinkConfig{});
    // The probe makes the missing directory itself; initialize has not been called.
    ASSERT_TRUE(sink.test_connection().ok());
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_FALSE(fs::exists(dir / ".write_test"));

    if (::geteuid() != 0) {  // root ignores directory permissions
        ::chmod(dir.c_str(), 0500);
        // The directory exists by now, so the failure comes from the write step and carries
        // another text. The mode is put back before the assertions, because a failing ASSERT
        // returns from the test at once.
        auto probe = sink.test_connection();
        ::chmod(dir.c_str(), 0700);
        ASSERT_FALSE(probe.ok());
        EXPECT_EQ(probe.error().message().rfind("File error: Cannot write to output directory: Permission denied", 0),
                  0u);
    }
}

TEST(AtomicFileTest, AppearsOnlyOnCommit) {
    TempDir tmp;
    fs::path target = tmp.path / "out.json";
    {
        auto f = AtomicFile::create(target);
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE(f->write("[1]").ok());
        // The bytes are already written, yet the target name must stay free until commit.
        EXPECT_FALSE(fs::exists(target));
    }  // abandoned: no file, no temporary left
    EXPECT_TRUE(fs::is_empty(tmp.path));

    std::ofstream(target) << "previous";
    auto f = AtomicFile::create(target);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(f->write("[1,").ok());
    ASSERT_TRUE(f->write("2]").ok());
    ASSERT_TRUE(f->commit().ok());
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "[1,2]");
    // Counted while f is still alive, so commit itself, not the destructor, has to leave the
    // target as the only entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), fs::directory_iterator()), 1);
}

// A writer killed mid-file (kill -9 during a run) leaves nothing beside the target:
// the file being written has no name until it is committed.
TEST(AtomicFileTest, AKilledWriterLeavesNothingBehind) {
    TempDir tmp;
    const fs::path target = tmp.path / "users.json";
    std::ofstream(target) << "previous";
    // The child must leave through _exit or the signal: returning would run the rest of the tests
    // twice and the destructors of objects that belong to the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto f = AtomicFile::create(target);
        // Suspending between the writes covers a file that was let go and taken up again. Exit
        // code 2 means a step failed, 3 that the kill did not end the process.
        if (!f.ok() || !f->write("[1,").ok() || !f->suspend().ok() || !f->write("2").ok()) ::_exit(2);
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Death by SIGKILL also proves that the child got through all its writes.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), fs::directory_iterator()), 1);
    std::ifstream in(target);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "previous");
}

// Between writes a file may let its descriptor go (or keep it, when it has no name
// yet); either way the next write appends and the commit has every byte.
TEST(AtomicFileTest, SuspendedWritesAppend) {
    TempDir tmp;
    const fs::path target = tmp.path / "t.json";
    auto f = AtomicFile::create(target);
    ASSERT_TRUE(f.ok());
    for (std::string_view part : {"[1", ",2", ",3]"}) {
        ASSERT_TRUE(f->write(part).ok());
        ASSERT_TRUE(f->suspend().ok());
    }
    // The parts make "[1,2,3]", 7 bytes. Cutting to 4 leaves "[1,2", and the next write has to
    // continue at byte 4, not at the old end, to give "[1,2]".
    ASSERT_TRUE(f->truncate(4).ok());
    ASSERT_TRUE(f->write("]").ok());
    ASSERT_TRUE(f->commit().ok());
    std::ifstream in(target);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "[1,2]");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), fs::directory_iterator()), 1);
}

TEST(AtomicFileTest, MissingDirectoryIsAFileError) {
    // A missing parent directory is reported by create, before anything is written.
    auto f = AtomicFile::create("/nonexistent-quenza-dir/x.parquet");
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().message(), "File error: Failed to create file: No such file or directory (os error 2)");
}

// An empty output directory is the working directory (not the default directory):
// every file sink prepares, probes, writes and finalizes there.
TEST(FileSinkLifecycle, EmptyOutputDirectoryIsTheWorkingDirectory) {
    // JSON without a format means line-delimited output, so the same entity ends in .ndjson there
    // and in .json for "array".
    struct Case {
        SinkType type;
        std::optional<std::string> json_format;
        std::optional<std::string> pattern;
        std::string expected_file;
    } cases[] = {
        {SinkType::Csv, {}, {}, "orders.csv"},           {SinkType::Json, {}, {}, "orders.ndjson"},
        {SinkType::Json, "array", {}, "orders.json"},    {SinkType::Parquet, {}, {}, "orders.parquet"},
        {SinkType::Excel, {}, "book.xlsx", "book.xlsx"},
    };
    // The working directory belongs to the whole process, so it is saved here and restored after
    // each case.
    const fs::path previous = fs::current_path();
    for (const Case& c : cases) {
        TempDir tmp;
        fs::current_path(tmp.path);
        SinkConfig config;
        config.sink_type = c.type;
        config.output_directory = "";
        config.json_format = c.json_format;
        config.file_name_pattern = c.pattern;
        auto sink = create_sink(config);
        ASSERT_TRUE(sink.ok());
        auto keys = std::make_shared<const RecordKeys>(std::vector<std::string>{"id"});
        RecordBatch batch(keys, 1);
        batch.append_row()[0] = json::Value::u64(1);

        auto init = sink->with_exclusive([](Sink& s) { return s.initialize(); });
        // EXPECT rather than ASSERT lets a failed step go on to the line that restores the working
        // directory.
        EXPECT_TRUE(init.ok()) << c.expected_file << ": " << (init.ok() ? "" : init.error().message());
        auto probe = sink->with_shared([](Sink& s) { return s.test_connection(); });
        EXPECT_TRUE(probe.ok()) << c.expected_file << ": " << (probe.ok() ? "" : probe.error().message());
        auto written = sink->with_shared([&](Sink& s) { return s.write_batch("orders", std::move(batch)); });
        EXPECT_TRUE(written.ok()) << c.expected_file;
        auto done = sink->with_exclusive([](Sink& s) { return s.finalize(); });
        EXPECT_TRUE(done.ok()) << c.expected_file << ": " << (done.ok() ? "" : done.error().message());
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(tmp.path)) files.push_back(entry.path().filename().string());
        // An exact match of the listing also shows that the probe removed its own file.
        EXPECT_EQ(files, std::vector<std::string>{c.expected_file});
        fs::current_path(previous);
    }
}

// The temporary name beside the target stays within the file system's name limit, so
// any name the target itself may have works.
TEST(AtomicFileTest, LongestTargetNameWorks) {
    TempDir tmp;
    // 255 bytes is the usual limit for one name on Linux file systems, so at that length a
    // temporary name made by adding to the target's would be refused.
    for (std::size_t length : {1u, 200u, 237u, 238u, 255u}) {
        const fs::path target = tmp.path / std::string(length, 'n');
        auto f = AtomicFile::create(target);
        ASSERT_TRUE(f.ok()) << length << ": " << f.error().message();
        ASSERT_TRUE(f->write("x").ok());
        ASSERT_TRUE(f->commit().ok()) << length;
        EXPECT_TRUE(fs::exists(target)) << length;
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), fs::directory_iterator()), 1) << length;
        // The next length expects a single entry again, so this one has to go.
        fs::remove(target);
    }
}

// A batch built without a key list holds records without keys: every sink takes it as it
// takes a batch with an empty key list (the same files, the same results).
TEST(FileSinkLifecycle, BatchWithoutKeyListIsOneOfEmptyRecords) {
    struct Case {
        SinkType type;
        std::optional<std::string> json_format;
    } cases[] = {
        {SinkType::Csv, {}},     {SinkType::Json, {}},  {SinkType::Json, "array"},
        {SinkType::Parquet, {}}, {SinkType::Excel, {}},
    };
    for (const Case& c : cases) {
        // One record per form: the write result, the finalize result, then each file's name and
        // bytes. Form 0 has no key list, form 1 an empty one.
        std::vector<std::string> outcome[2];
        for (int form = 0; form < 2; ++form) {
            TempDir tmp;
            SinkConfig config;
            config.sink_type = c.type;
            config.output_directory = tmp.path.string();
            config.json_format = c.json_format;
            config.file_name_pattern =
                c.type == SinkType::Excel ? std::optional<std::string>("book.xlsx") : std::nullopt;
            auto sink = create_sink(config);
            ASSERT_TRUE(sink.ok());
            RecordBatch batch =
                form == 0 ? RecordBatch() : RecordBatch(std::make_shared<const RecordKeys>(std::vector<std::string>{}));
            // Two rows without cells still count as two records, hence the "2" expected below.
            batch.append_row();
            batch.append_row();
            auto written = sink->with_shared([&](Sink& s) { return s.write_batch("t", std::move(batch)); });
            outcome[form].push_back(written.ok() ? std::to_string(written->records_written)
                                                 : written.error().message());
            // Array JSON and Parquet files are put in place only at the end, so the directory is
            // read after this.
            auto done = sink->with_exclusive([](Sink& s) { return s.finalize(); });
            outcome[form].push_back(done.ok() ? "finalized" : done.error().message());
            for (const auto& entry : fs::directory_iterator(tmp.path)) {
                outcome[form].push_back(entry.path().filename().string());
                // A workbook is a ZIP package whose entries carry times, so equal content can
                // differ in bytes; only its name is compared.
                if (c.type != SinkType::Excel) {
                    std::ifstream in(entry.path(), std::ios::binary);
                    outcome[form].emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                }
            }
        }
        EXPECT_EQ(outcome[0], outcome[1]) << static_cast<int>(c.type);
        // Equality alone would also hold if both forms failed with the same error.
        EXPECT_EQ(outcome[0].front(), "2") << static_cast<int>(c.type);
    }
}
