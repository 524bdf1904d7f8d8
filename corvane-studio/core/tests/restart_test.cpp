// The restart in place: it carries no descriptor but the standard streams
// over, runs the running image when the program file cannot be run, fails
// with a code of its own when no program can be run, and the restarted
// program collects what the earlier one left.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corvane-core/platform/processes.hpp"
#include "test_support.hpp"

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;

struct Ended {
    std::string output;       //!< standard output
    std::optional<int> code;  //!< exit code; none when it did not exit within 10 s
};

// Runs `program args...` to its end.
Ended run_probe(const fs::path& program, const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {"pipe failed", std::nullopt};
    platform::SpawnOptions options;
    options.program = program;
    options.args = args;
    options.out = platform::Stdio::to_fd(out[1]);
    auto child = platform::spawn(options);
    ::close(out[1]);
    if (!child) {
        ::close(out[0]);
        return {"spawn failed: " + child.error(), std::nullopt};
    }
    Ended ended;
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) ended.output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (auto status = child->wait_for(std::chrono::seconds(10)); status && *status) ended.code = (*status)->code;
    return ended;
}

std::string restarting(const fs::path& program) { return fmt::format("log: INFO Restarting {}\n", program.string()); }

// Also where the kernel has no close_range (or no close-on-exec flag for it).
TEST(RestartTest, CarriesNoDescriptorButTheStandardStreamsOver) {
    const auto expected = restarting(CORVANE_RESTART_PROBE) + fmt::format("fds:\nexe: {}\n", CORVANE_RESTART_PROBE);
    for (const auto& ended : {run_probe(CORVANE_RESTART_PROBE, {"leak"}),
                              run_probe(CORVANE_WITHOUT_CLOSE_RANGE, {CORVANE_RESTART_PROBE, "leak"})}) {
        EXPECT_EQ(ended.output, expected);
        EXPECT_EQ(ended.code, 0);
    }
}

TEST(RestartTest, RunsTheRunningImageWhenTheProgramFileCannotBeRun) {
    struct Case {
        const char* mode;    //!< what the probe does to its program file before it restarts
        const char* reason;  //!< the system's refusal, as the log gives it
    };
    const Case cases[] = {
        {"delete", "No such file or directory"},
        {"unexecutable", "Permission denied"},
        {"not-a-program", "Exec format error"},
        {"being-written", "Text file busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        testing::TempDir dir;
        const fs::path copy = dir.path() / "restart_probe";
        fs::copy_file(CORVANE_RESTART_PROBE, copy);
        fs::permissions(copy, fs::perms::owner_all);
        const auto ended = run_probe(copy, {c.mode});
        // Started anew, it still knows the path it was started from.
        EXPECT_EQ(ended.output,
                  restarting(copy) + fmt::format("log: WARN Cannot restart {}: {}; restarting the running image "
                                                 "instead\nfds:\nexe: {}\n",
                                                 copy.string(), c.reason, copy.string()));
        EXPECT_EQ(ended.code, 0);
    }
}

TEST(RestartTest, WhenNoProgramCanBeRunItLogsAnErrorAndGivesTheFailureCode) {
    // An argument longer than the system takes: neither file runs with it.
    const auto ended = run_probe(CORVANE_RESTART_PROBE, {"too-long"});
    EXPECT_EQ(ended.output, restarting(CORVANE_RESTART_PROBE) +
                                fmt::format("log: WARN Cannot restart {}: Argument list too long; restarting the "
                                            "running image instead\n"
                                            "log: ERROR Cannot restart the running image: Argument list too long; "
                                            "exiting with code 1\n",
                                            CORVANE_RESTART_PROBE));
    EXPECT_EQ(ended.code, 1);
}

TEST(RestartTest, TheRestartedProgramCollectsTheEarlierOnesChildrenAndNoneOfItsOwn) {
    const auto ended = run_probe(CORVANE_RESTART_PROBE, {"children"});
    EXPECT_EQ(ended.output, restarting(CORVANE_RESTART_PROBE) + "own: 7\nearlier left: 0\n");
}

}  // namespace
}  // namespace corvane::shell
