// The tail of the shell log: line rules, the whole-file and block readings
// on either side of 1 MiB, and a log that moves while it is read.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane-ipc/dispatcher.hpp"
#include "corvane-ipc/shell_logs.hpp"
#include "fake_app_context.hpp"
#include "test_json.hpp"
#include "test_support.hpp"

namespace corvane::ipc {
namespace {

namespace fs = std::filesystem;

const std::string kReplacement = "\xEF\xBF\xBD";

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string last_joined(const std::vector<std::string>& lines, std::size_t n) {
    const std::size_t start = lines.size() > n ? lines.size() - n : 0;
    std::string out;
    for (std::size_t i = start; i < lines.size(); ++i) {
        if (i > start) out += '\n';
        out += lines[i];
    }
    return out;
}

// Lines of "x" filling `bytes` exactly when followed by `tail`.
std::string padded_to(std::size_t bytes, std::string_view tail) {
    std::string out;
    const std::size_t fill = bytes - tail.size();
    while (out.size() + 100 < fill) out += std::string(99, 'x') + "\n";
    out += std::string(fill - out.size() - 1, 'y') + "\n";
    out += tail;
    return out;
}

class ShellLogsTest : public ::testing::Test {
protected:
    std::string tail(std::uint64_t lines) {
        auto result = read_log_tail(log, lines);
        return result.ok() ? *result : "error: " + result.error();
    }

    testing::TempDir tmp;
    fs::path log = tmp.path() / "shell.log";
};

TEST_F(ShellLogsTest, MissingOrEmptyLogAnswersEmpty) {
    EXPECT_EQ(tail(10), "");
    write_bytes(log, "");
    EXPECT_EQ(tail(10), "");
}

TEST_F(ShellLogsTest, LineRules) {
    struct Case {
        std::string_view content;
        std::uint64_t lines;
        std::string expected;
    };
    const Case cases[] = {
        {"a\r\nb\nc", 2, "b\nc"},
        {"a\r\nb\nc", 10, "a\nb\nc"},
        {"a\r\nb\nc", 0, ""},
        {"a\nb\n", 1, "b"},
        {"a\n\nb\n", 2, "\nb"},
        {"a\n\n", 1, ""},
        {"a\nb\r", 1, "b\r"},
        {"a\r\r\nb", 2, "a\r\nb"},
        {"\n", 5, ""},
        {"only", 1, "only"},
        // Lines that are not UTF-8 are skipped and not counted.
        {"good1\n\xFF\xFE bad\ngood2\n", 2, "good1\ngood2"},
        {"good1\nbad \xC3\r\ngood2", 2, "good1\ngood2"},
        {"caf\xC3\xA9\n", 1, "caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        write_bytes(log, c.content);
        EXPECT_EQ(tail(c.lines), c.expected)
            << ::testing::PrintToString(std::string(c.content)) << " lines " << c.lines;
    }
}

TEST_F(ShellLogsTest, InvalidLinesAreSkippedBelowOneMebibyteAndReplacedFromIt) {
    const std::string tail_lines = "before\nbad \xFF line\nlast\n";
    write_bytes(log, padded_to(kWholeLogLimit - 1, tail_lines));
    ASSERT_EQ(fs::file_size(log), 1'048'575u);
    EXPECT_EQ(tail(2), "before\nlast");

    write_bytes(log, padded_to(kWholeLogLimit, tail_lines));
    ASSERT_EQ(fs::file_size(log), 1'048'576u);
    EXPECT_EQ(tail(2), "bad " + kReplacement + " line\nlast");
}

TEST_F(ShellLogsTest, BlockReadingGivesTheSameLinesAsTheWholeFile) {
    // Lines of many lengths, some longer than a block, some ending in CRLF,
    // and at the end a run of lines a little longer than a block each, so
    // that blocks hold at most one line feed.
    std::vector<std::string> lines;
    std::string content;
    const auto add = [&](std::string line, bool crlf) {
        content += line + (crlf ? "\r\n" : "\n");
        lines.push_back(std::move(line));
    };
    for (int i = 0; content.size() < kWholeLogLimit + 200'000; ++i) {
        std::string line = "2024-01-01 00:00:00 - INFO - corvane_studio_lib - line " + std::to_string(i) + " \xC3\xA9 ";
        line.append(static_cast<std::size_t>((i * 7919) % (i % 50 == 0 ? 20'000 : 300)),
                    static_cast<char>('a' + i % 26));
        add(std::move(line), i % 3 == 0);
    }
    for (int i = 0; i < 6; ++i) add(std::string(kLogBlockSize + 100, static_cast<char>('A' + i)), i % 2 == 0);
    const std::string last = std::string(kLogBlockSize * 2 + 17, 'z');
    lines.push_back(last);

    const std::uint64_t counts[] = {0, 1, 2, 3, 4, 10, 257, 1000, lines.size() - 1, lines.size(), lines.size() + 5};
    for (const char* ending : {"", "\n", "\r\n"}) {
        write_bytes(log, content + last + ending);
        ASSERT_GE(fs::file_size(log), kWholeLogLimit);
        for (auto n : counts)
            EXPECT_EQ(tail(n), last_joined(lines, n)) << "blocks, lines " << n << " ending " << ending;
    }

    // The same lines under 1 MiB, read whole.
    while (content.size() + last.size() >= kWholeLogLimit) {
        content.erase(0, content.find('\n') + 1);
        lines.erase(lines.begin());
    }
    write_bytes(log, content + last + "\n");
    for (auto n : counts) EXPECT_EQ(tail(n), last_joined(lines, n)) << "whole, lines " << n;
}

TEST_F(ShellLogsTest, BlockReadingDecodesAcrossBlocksAndReplacesEachBadSequenceOnce) {
    // "é" split by the boundary between the last block and the one before it.
    const std::string last = "x\xC3\xA9" + std::string(kLogBlockSize - 2, 'b') + "\n";
    std::string bad = "bad \xE0\xA0|\xC0\x80|\xF0\x9F\x98|\xED\xA0\x80|ok\n";
    std::string content = padded_to(kWholeLogLimit + 4096, bad + last);
    write_bytes(log, content);
    ASSERT_EQ(content.substr(content.size() - kLogBlockSize - 1, 2), "\xC3\xA9");
    const std::string r = kReplacement;
    EXPECT_EQ(tail(2),
              "bad " + r + "|" + r + r + "|" + r + "|" + r + r + r + "|ok\n" + last.substr(0, last.size() - 1));
}

TEST_F(ShellLogsTest, ALogThatEndsEarlyFailsTheRead) {
    write_bytes(log, padded_to(kWholeLogLimit + 10, "end\n"));
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Measured longer than it now is: truncated after the length was read.
    const auto result = read_log_tail_blocks(fd, kWholeLogLimit + 10 + 100, 5);
    ::close(fd);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "failed to fill whole buffer");
}

TEST_F(ShellLogsTest, AnUnreadableLogFailsWithTheIoError) {
    fs::create_directory(log);  // opens, but cannot be read as a file
    const auto result = read_log_tail(log, 5);
    if (result.ok()) {
        EXPECT_EQ(*result, "");  // a file system that reports folders as empty
    } else {
        EXPECT_EQ(result.error(), "Is a directory (os error 21)");
    }
}

TEST_F(ShellLogsTest, ALogRotatedAndRewrittenWhileReadDoesNotBreakTheRead) {
    const std::string line = "2024-01-01 00:00:00 - INFO - corvane_studio_lib - steady line\n";
    std::string content;
    while (content.size() < kWholeLogLimit + 50'000) content += line;
    write_bytes(log, content);

    std::atomic<bool> done{false};
    std::thread logger([&] {
        for (int i = 0; i < 40; ++i) {
            // Rotation as the logger does it: move aside, start a new file, fill it.
            fs::rename(log, tmp.path() / "shell.log.1");
            write_bytes(log, content.substr(0, static_cast<std::size_t>(i) * 40'000 % content.size()));
            write_bytes(log, content);
            // And a rewrite in place, shorter first.
            {
                std::ofstream out(log, std::ios::binary | std::ios::trunc);
                out << line;
            }
            write_bytes(log, content);
        }
        done = true;
    });
    int reads = 0;
    while (!done || reads < 20) {
        ++reads;
        const auto result = read_log_tail(log, 100);
        if (!result.ok()) {
            EXPECT_TRUE(result.error() == "failed to fill whole buffer" ||
                        result.error() == "No such file or directory (os error 2)")
                << result.error();
            continue;
        }
        // Every state of the file is a start of `content`: whole lines, the
        // last one possibly cut where the file ended at that moment.
        const std::string_view text = std::string_view(line).substr(0, line.size() - 1);
        std::string_view rest = *result;
        while (!rest.empty()) {
            const auto lf = rest.find('\n');
            if (lf == std::string_view::npos) {
                EXPECT_TRUE(text.starts_with(rest)) << rest;
                break;
            }
            EXPECT_EQ(rest.substr(0, lf), text);
            rest.remove_prefix(lf + 1);
        }
    }
    logger.join();
}

TEST(ShellLogsCommand, ReadsTheLogTheDispatcherIsGiven) {
    testing::TempDir tmp;
    testing::FakeAppContext app;
    write_bytes(tmp.path() / "custom.log", "one\ntwo\n");
    Dispatcher dispatcher(app, Capability(CapabilitySettings::for_shell()), [&] { return tmp.path() / "custom.log"; });
    testing::AnswerSlot slot;
    dispatcher.invoke({"get_shell_logs", testing::json(R"({"lines":1})"), "main", "corvane://localhost"},
                      slot.responder());
    const auto answer = slot.wait();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->as_string(), "two");
}

TEST(ShellLogsCommand, ReadsTheShellLogByDefault) {
    testing::TempDir tmp;
    const testing::ScopedEnv home("HOME", tmp.path().string());
    fs::create_directories(tmp.path() / ".corvane" / "logs");
    write_bytes(tmp.path() / ".corvane" / "logs" / "shell.log", "a\nb\nc\n");
    testing::FakeAppContext app;
    Dispatcher dispatcher(app, Capability(CapabilitySettings::for_shell()));
    testing::AnswerSlot slot;
    dispatcher.invoke({"get_shell_logs", testing::json(R"({"lines":2})"), "main", "corvane://localhost"},
                      slot.responder());
    const auto answer = slot.wait();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->as_string(), "b\nc");
}

}  // namespace
}  // namespace corvane::ipc
