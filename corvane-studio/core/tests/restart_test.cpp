// The restart in place: it carries no descriptor but the standard streams
// over, runs the running image when the program file is gone, and the
// restarted program collects what the earlier one left.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corvane-core/platform/processes.hpp"
#include "test_support.hpp"

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;

// Runs `program args...` to its end; its standard output.
std::string output_of(const fs::path& program, const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    platform::SpawnOptions options;
    options.program = program;
    options.args = args;
    options.out = platform::Stdio::to_fd(out[1]);
    auto child = platform::spawn(options);
    ::close(out[1]);
    if (!child) {
        ::close(out[0]);
        return "spawn failed: " + child.error();
    }
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    (void)child->wait_for(std::chrono::seconds(10));
    return text;
}

// Also where the kernel has no close_range (or no close-on-exec flag for it).
TEST(RestartTest, CarriesNoDescriptorButTheStandardStreamsOver) {
    const auto expected = fmt::format("fds:\nexe: {}\n", CORVANE_RESTART_PROBE);
    EXPECT_EQ(output_of(CORVANE_RESTART_PROBE, {"leak"}), expected);
    EXPECT_EQ(output_of(CORVANE_WITHOUT_CLOSE_RANGE, {CORVANE_RESTART_PROBE, "leak"}), expected);
}

TEST(RestartTest, RunsTheRunningImageWhenTheProgramFileIsGone) {
    testing::TempDir dir;
    const fs::path copy = dir.path() / "restart_probe";
    fs::copy_file(CORVANE_RESTART_PROBE, copy);
    fs::permissions(copy, fs::perms::owner_all);
    // Started anew, it still knows the path it was started from.
    EXPECT_EQ(output_of(copy, {"delete"}), fmt::format("fds:\nexe: {}\n", copy.string()));
    EXPECT_FALSE(fs::exists(copy));
}

TEST(RestartTest, TheRestartedProgramCollectsTheEarlierOnesChildrenAndNoneOfItsOwn) {
    EXPECT_EQ(output_of(CORVANE_RESTART_PROBE, {"children"}), "own: 7\nearlier left: 0\n");
}

}  // namespace
}  // namespace corvane::shell
