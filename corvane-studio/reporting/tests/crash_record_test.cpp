#include "corvane-reporting/crash_record.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "test_support.hpp"

namespace corvane::reporting {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(CrashRecordTest, WrittenRecordReadsBackAndReplacesTheOldOne) {
    TempDir dir;
    const auto path = (dir.path() / "crash-report.pending").string();
    ASSERT_TRUE(write_crash_record(path.c_str(), SIGSEGV, 1'714'566'896'123));
    ASSERT_TRUE(write_crash_record(path.c_str(), SIGILL, 5));

    const auto text = read_file(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "signal=4\ntime=5\n");
    EXPECT_EQ(parse_crash_record(*text), (CrashRecord{SIGILL, 5}));
}

TEST(CrashRecordTest, WriteFailsWhenTheFolderIsMissing) {
    TempDir dir;
    const auto path = (dir.path() / "missing" / "crash-report.pending").string();
    EXPECT_FALSE(write_crash_record(path.c_str(), SIGSEGV, 1));
}

TEST(CrashRecordTest, ParsesOnlyCompleteRecords) {
    const struct {
        std::string text;
        std::optional<CrashRecord> record;
    } cases[] = {
        {"signal=11\ntime=1714566896\n", CrashRecord{11, 1714566896}},
        {"time=7\nsignal=6", CrashRecord{6, 7}},
        {"", std::nullopt},
        {"signal=11\n", std::nullopt},
        {"time=7\n", std::nullopt},
        {"signal=0\ntime=7\n", std::nullopt},
        {"signal=65\ntime=7\n", std::nullopt},
        {"signal=-6\ntime=7\n", std::nullopt},
        {"signal=six\ntime=7\n", std::nullopt},
        {"signal=6\ntime=\n", std::nullopt},
        {"signal=6\ntime=9223372036854775808\n", std::nullopt},
        {"signal=6\nsignal=11\ntime=7\n", std::nullopt},
        {"signal=6\ntime=7\nrelease=x\n", std::nullopt},
        {"signal=6\ntime=7\ngarbage\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_crash_record(c.text), c.record);
    }
}

}  // namespace
}  // namespace corvane::reporting
