/*
 * These tests drive the file logger against real files in a temporary folder and then read the
 * files back. The logger asks a callable for its path, counts the bytes of the records it takes,
 * and rotates when that count reaches a threshold, so many tests first write a log file of a
 * chosen length and only then construct the logger, which starts counting from that length. The
 * last tests cover the path under HOME and the process-wide installation.
 */
#include "corvane-core/log/file_logger.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "test_support.hpp"

namespace corvane::log {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ScopedEnv;
using corvane::testing::TempDir;

// A file that is missing reads as an empty string, just like one that is empty, so comparing the
// result with "" does not show that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held. The stream closes on return, so the bytes are on file before a
// logger is constructed over them.
void write_file(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary);
    out << content;
}

Record info_record(std::string_view message) { return Record{Level::Info, target::kApp, message}; }

class FileLoggerTest : public ::testing::Test {
protected:
    TempDir dir;
    // Initialized from `dir`, which must therefore stay declared before it.
    fs::path log = dir.path() / "shell.log";
    // The callable holds its own copy of the path, so it does not depend on the fixture.
    FileLogger::PathSource source() const {
        return [p = log] { return p; };
    }
    // Rotated copies carry their number after the full name: copy(1) is shell.log.1, and a higher
    // number is an older copy.
    fs::path copy(int n) const { return fs::path(log.string() + "." + std::to_string(n)); }
};

TEST_F(FileLoggerTest, WritesOneLineInTheShellFormatPerRecord) {
    FileLogger logger(source());
    logger.log(Record{Level::Warn, target::kProcess, "Port 8765 still occupied"});
    logger.log(Record{Level::Error, target::kSidecar, "Sidecar binary not found at /x"});
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - (WARN|ERROR) - corvane_studio_lib::\w+ - .+)");
    std::istringstream lines(slurp(log));
    std::string l;
    std::vector<std::string> seen;
    while (std::getline(lines, l)) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        seen.push_back(l);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].ends_with(" - WARN - corvane_studio_lib::process - Port 8765 still occupied"));
    EXPECT_TRUE(seen[1].ends_with(" - ERROR - corvane_studio_lib::sidecar - Sidecar binary not found at /x"));
    // Equality with the file size means that the count takes in the whole line, line break
    // included.
    EXPECT_EQ(logger.counted_bytes(), fs::file_size(log));
}

TEST_F(FileLoggerTest, DebugAndTraceAreNeitherWrittenNorCounted) {
    FileLogger logger(source());
    EXPECT_FALSE(logger.enabled(Level::Debug));
    logger.log(Record{Level::Debug, target::kApp, "detail"});
    logger.log(Record{Level::Trace, target::kApp, "more detail"});
    EXPECT_EQ(slurp(log), "");
    EXPECT_EQ(logger.counted_bytes(), 0u);
}

TEST_F(FileLoggerTest, CountingStartsAtTheExistingLengthAndNeverTruncates) {
    write_file(log, "earlier line\n");
    FileLogger logger(source());
    // "earlier line" and its line break make 13 bytes.
    EXPECT_EQ(logger.counted_bytes(), 13u);
    logger.log(info_record("next"));
    EXPECT_TRUE(slurp(log).starts_with("earlier line\n"));
}

TEST_F(FileLoggerTest, RotatesOnceTheCountReachesFiveMebibytes) {
    // The timestamp has a fixed width, so this length, taken now, also holds for the record logged
    // later with the same message.
    const std::size_t line = FileLogger::format_line(info_record("x")).size();
    struct Case {
        const char* name;
        std::uint64_t start;
        bool rotates;
    };
    // The test is "at least", made after the write. With a line of L bytes, the first case ends at
    // kRotateAt - 1 and stays; the second ends at exactly kRotateAt and rotates. The third starts
    // just under the threshold, so it rotates on its first line, not on opening.
    const Case cases[] = {
        {"one byte short of the threshold", FileLogger::kRotateAt - line - 1, false},
        {"exactly at the threshold", FileLogger::kRotateAt - line, true},
        {"file one byte under the threshold at start", FileLogger::kRotateAt - 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder; a copy left by an earlier case would spoil the check that no
        // rotation took place.
        fs::remove(log);
        fs::remove(copy(1));
        write_file(log, std::string(c.start, 'a'));
        FileLogger logger(source());
        logger.log(info_record("x"));
        if (c.rotates) {
            // The crossing line ends the old file; a new, empty file is open.
            EXPECT_EQ(fs::file_size(copy(1)), c.start + line);
            EXPECT_EQ(fs::file_size(log), 0u);
            EXPECT_EQ(logger.counted_bytes(), 0u);
            logger.log(info_record("x"));
            EXPECT_EQ(fs::file_size(log), line);
        } else {
            EXPECT_FALSE(fs::exists(copy(1)));
            EXPECT_EQ(fs::file_size(log), c.start + line);
        }
    }
}

// Copies 1 and 2 move up to 2 and 3. As there was no copy 4 to move up, nothing replaces copy 5,
// which must survive: a rotation may not drop the oldest copy unless another takes its place.
TEST_F(FileLoggerTest, RotationShiftsOnlyTheCopiesThatExist) {
    write_file(copy(1), "one");
    write_file(copy(2), "two");
    write_file(copy(5), "five");
    // One byte short, so a record of any length triggers the rotation.
    write_file(log, std::string(FileLogger::kRotateAt - 1, 'c'));
    FileLogger logger(source());
    logger.log(info_record("x"));
    EXPECT_EQ(slurp(copy(2)), "one");
    EXPECT_EQ(slurp(copy(3)), "two");
    EXPECT_FALSE(fs::exists(copy(4)));
    EXPECT_EQ(slurp(copy(5)), "five");
    EXPECT_TRUE(slurp(copy(1)).starts_with("ccc"));
    EXPECT_EQ(fs::file_size(log), 0u);
}

TEST_F(FileLoggerTest, KeepsExactlyFiveOldCopies) {
    for (int n = 1; n <= 5; ++n) write_file(copy(n), std::to_string(n));
    write_file(log, std::string(FileLogger::kRotateAt - 1, 'c'));
    FileLogger logger(source());
    logger.log(info_record("x"));
    EXPECT_EQ(slurp(copy(5)), "4");
    EXPECT_EQ(slurp(copy(4)), "3");
    EXPECT_EQ(slurp(copy(2)), "1");
    EXPECT_FALSE(fs::exists(copy(6)));
    std::size_t files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++files;
    // The open log and its five copies. The former copy 5 was replaced by copy 4.
    EXPECT_EQ(files, 6u);
}

TEST_F(FileLoggerTest, ConcurrentWritersProduceWholeLines) {
    FileLogger logger(source());
    constexpr int kThreads = 8, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the threads run; the logger
        // is shared by reference and outlives them through the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                // The run of z's varies from 0 to 96, so that pieces of mixed lines would not
                // match. A line takes at most 170 bytes, 2,720,000 for all 16,000; the final count
                // reads only the current file and so relies on no rotation happening.
                const std::string msg = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                        std::string(static_cast<std::size_t>(i % 97), 'z') + " end";
                logger.log(info_record(msg));
            }
        });
    }
    for (auto& th : threads) th.join();
    const std::regex whole(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - INFO - corvane_studio_lib - thread \d+ line (\d+) (z*) end)");
    std::istringstream lines(slurp(log));
    std::string l;
    int count = 0;
    while (std::getline(lines, l)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
        EXPECT_EQ(m[2].length(), std::stoi(m[1]) % 97);
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(FileLoggerTest, AnUnusableFolderLosesLinesButKeepsCountingAndRetriesAtRotation) {
    // A regular file where the folder should be: nothing can be created below it.
    write_file(dir.path() / "blocked", "");
    const fs::path unusable = dir.path() / "blocked" / "shell.log";
    bool usable = false;
    // `usable` is captured by reference, so flipping it changes the answer the next time the
    // logger asks for its path.
    FileLogger logger([&] { return usable ? log : unusable; });
    logger.log(info_record("lost"));
    EXPECT_GT(logger.counted_bytes(), 0u);

    // Once the place becomes usable, the next rotation opens a file there.
    usable = true;
    // The message alone is as long as the threshold, so this one record forces a rotation even
    // though the earlier line reached no file.
    const std::string big(FileLogger::kRotateAt, 'b');
    logger.log(info_record(big));
    logger.log(info_record("found"));
    EXPECT_NE(slurp(log).find("found"), std::string::npos);
}

TEST_F(FileLoggerTest, ALogThatCannotBeWrittenIsToldOnStandardErrorOnceWithTheReason) {
    // A link to a folder that is gone (a data folder moved elsewhere), and a
    // regular file where a folder should be.
    fs::create_directory_symlink(dir.path() / "moved-away", dir.path() / "linked");
    write_file(dir.path() / "blocked", "");
    struct Case {
        fs::path log;
        std::string reason;
    };
    // The expected reason names the folder on the way that is at fault, not the log file itself.
    const Case cases[] = {
        {dir.path() / "linked" / "logs" / "shell.log",
         fmt::format("{0}/linked is a link to {0}/moved-away, which does not exist", dir.path().string())},
        {dir.path() / "blocked" / "shell.log", fmt::format("{}/blocked is not a folder", dir.path().string())},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        {
            // The logger lives in an inner scope so that the captured text also includes whatever
            // it might print on destruction.
            FileLogger logger([&] { return c.log; });
            logger.log(info_record("lost"));
            // A rotation tries the file again, and fails again: nothing more is said.
            logger.log(info_record(std::string(FileLogger::kRotateAt, 'b')));
            logger.log(info_record("lost too"));
        }
        // Comparing the whole captured text, not searching in it, is what proves that the message
        // appears once.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  fmt::format("corvane-studio: cannot write the shell log {}: {}\n", c.log.string(), c.reason));
    }
}

TEST(LogFilePath, LivesInCorvaneLogsUnderHomeAndCreatesTheFolders) {
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    const auto path = log_file_path();
    EXPECT_EQ(path, home.path() / ".corvane" / "logs" / "shell.log");
    EXPECT_TRUE(fs::is_directory(home.path() / ".corvane" / "logs"));
}

// The path comes back unchanged even though .corvane is a regular file; the failure surfaces only
// when something tries to write there.
TEST(LogFilePath, AFolderThatCannotBeCreatedIsIgnored) {
    TempDir home;
    write_file(home.path() / ".corvane", "not a folder");
    ScopedEnv env("HOME", home.path().string());
    EXPECT_EQ(log_file_path(), home.path() / ".corvane" / "logs" / "shell.log");
}

// Installation holds for the whole process, so this test needs to be the first in its process to
// install a logger; otherwise its first call would be the refused one and the file under this HOME
// would lack the lines.
TEST(InstallFileLogger, ASecondInstallationIsRefusedAndTheFirstStays) {
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    install_file_logger();
    ::testing::internal::CaptureStderr();
    install_file_logger();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("Failed to set logger: ")) << err;
    info(target::kApp, "still logging");
    const std::string text = slurp(home.path() / ".corvane" / "logs" / "shell.log");
    // The test logs nothing under this target itself, so the line must come from the installation.
    EXPECT_NE(text.find(" - INFO - corvane_studio_lib::logging - "), std::string::npos);
    EXPECT_NE(text.find(" - INFO - corvane_studio_lib - still logging\n"), std::string::npos);
}

}  // namespace
}  // namespace corvane::log
