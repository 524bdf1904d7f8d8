/*
 * Runs the preflight checks against a temporary home and app directory, then compares what they
 * return with what they send to the fake app context. The same run is seen through two outlets:
 * the returned list holds failures alone, while the recorded events hold one entry per check, in a
 * fixed order, whatever its status. Each test first arranges files, permissions or held ports, and
 * then makes the call. One test calls the binary check directly, without the other checks.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "corvane-sidecars/preflight.hpp"
#include "fake_app_context.hpp"
#include "sidecar_test_support.hpp"

namespace corvane::sidecars {
namespace {

namespace fs = std::filesystem;

// Members are built in declaration order, which matters here: `home` must exist before HOME points
// at it, and `app_dir` before `options` copies its path. With HOME redirected, the checks work in
// the temporary directory and leave the real ~/.corvane alone.
class PreflightTest : public ::testing::Test {
protected:
    testing::TempDir home;
    testing::TempDir app_dir;
    testing::ScopedEnv home_env{"HOME", home.path().string()};
    testing::FakeAppContext app;
    PreflightOptions options{app_dir.path(), testing::free_port(), testing::free_port()};
};

TEST_F(PreflightTest, ACleanProfile) {
    testing::write_script(app_dir.path(), "tarvik", "exit 0");
    const auto failures = run_preflight_checks(app, options);
    EXPECT_TRUE(failures.empty());
    const fs::path data = home.path() / ".corvane";
    // The whole list is compared, so the order, the wording and the number of events are all fixed
    // by this test. The `j` delimiter is needed because names such as "(~/.corvane)" contain a
    // parenthesis followed by a quote, which would end a plain raw string. Doubled braces are
    // single ones after formatting.
    const std::vector<std::string> expected = {
        fmt::format(
            R"j(* preflight-check {{"name":"Data directory (~/.corvane)","status":"done","message":"Writable","details":"Path: {}"}})j",
            data.string()),
        fmt::format(
            R"j(* preflight-check {{"name":"Logs directory (~/.corvane/logs)","status":"done","message":"Writable","details":"Path: {}"}})j",
            (data / "logs").string()),
        fmt::format(
            R"j(* preflight-check {{"name":"Credentials file","status":"done","message":"Will be created on first use","details":"Path: {}"}})j",
            (data / "credentials.json").string()),
        fmt::format(
            R"j(* preflight-check {{"name":"Sidecar binary","status":"done","message":"Found","details":"Path: {}"}})j",
            (app_dir.path() / "tarvik").string()),
        fmt::format(
            R"j(* preflight-check {{"name":"tarvik sidecar port ({})","status":"done","message":"Available","details":"Port {} is free"}})j",
            options.backend_port, options.backend_port),
        fmt::format(
            R"j(* preflight-check {{"name":"Quenza port ({}) [optional]","status":"done","message":"Available","details":"Port {} is free"}})j",
            options.data_generator_port, options.data_generator_port),
    };
    EXPECT_EQ(app.events(), expected);
    // The checks have effects on disk: the logs directory is created, the probe files used to test
    // writing are removed again, and the credentials file is only announced, not created.
    EXPECT_TRUE(fs::is_directory(data / "logs"));
    EXPECT_FALSE(fs::exists(data / ".preflight-test"));
    EXPECT_FALSE(fs::exists(data / "logs" / ".preflight-test"));
    EXPECT_FALSE(fs::exists(data / "credentials.json"));
}

TEST_F(PreflightTest, AReadOnlyCredentialsFileAndAMissingBinaryAreFailures) {
    const fs::path creds = home.path() / ".corvane" / "credentials.json";
    fs::create_directories(creds.parent_path());
    std::ofstream(creds) << "{}";
    // The mode becomes 0440. With no write bit left for the owner, the check reports the file as
    // read-only although its content is readable.
    fs::permissions(creds, fs::perms::owner_read | fs::perms::group_read);
    // No script was written into `app_dir`, which is what causes the second failure. Failures come
    // back in the order of the checks, credentials before binary.
    const auto failures = run_preflight_checks(app, options);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].name, "Credentials file");
    EXPECT_EQ(failures[0].message, "File is read-only");
    EXPECT_EQ(failures[0].recovery, "Fix permissions: chmod 644 " + creds.string());
    EXPECT_EQ(failures[1].name, "Sidecar binary");
    EXPECT_EQ(failures[1].message, "tarvik binary not found in app bundle");
    // The resource directory is a sibling of the app directory, not a child: for /a/MacOS it is
    // /a/Resources.
    const fs::path resources = app_dir.path().parent_path() / "Resources";
    EXPECT_EQ(failures[1].details,
              fmt::format("Expected onefile at {}, local onedir at {}, or resource onedir at {}",
                          (app_dir.path() / "tarvik").string(), (app_dir.path() / "tarvik-onedir" / "tarvik").string(),
                          (resources / "tarvik-onedir" / "tarvik").string()));
    EXPECT_EQ(failures[1].recovery, "Reinstall Corvane Studio");
}

TEST_F(PreflightTest, BinaryCandidatesInOrder) {
    struct Case {
        fs::path relative;
        std::string message;
    };
    const Case cases[] = {
        {"tarvik-onedir/tarvik", "Found (onedir payload)"},
        {"tarvik", "Found"},
    };
    // Every case gets a fresh directory holding a single candidate, so one layout cannot satisfy
    // the check for the other. The file is plain text without execute permission, so being present
    // is enough for Done.
    for (const auto& c : cases) {
        testing::TempDir dir;
        fs::create_directories((dir.path() / c.relative).parent_path());
        std::ofstream(dir.path() / c.relative) << "x";
        const auto check = check_sidecar_binary(dir.path());
        EXPECT_EQ(check.status, PreflightStatus::Done) << c.relative;
        EXPECT_EQ(check.message, c.message);
        EXPECT_EQ(check.details, "Path: " + (dir.path() / c.relative).string());
    }
}

TEST_F(PreflightTest, TakenPortsAreWarningsNeverFailures) {
    testing::write_script(app_dir.path(), "tarvik", "exit 0");
    testing::HeldPort backend;
    testing::HeldPort generator;
    // Replaces the free ports picked by the fixture with ports that the two holders occupy until
    // the test ends.
    options.backend_port = backend.port();
    options.data_generator_port = generator.port();
    EXPECT_TRUE(run_preflight_checks(app, options).empty());
    const auto events = app.events();
    // Stops here on a wrong count, since entries 4 and 5 are read by index below.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(
        events[5],
        fmt::format(
            R"j(* preflight-check {{"name":"Quenza port ({}) [optional]","status":"warning","message":"Port {} is already in use","details":"Will attempt cleanup or use alternative port","recovery":"Find process: lsof -i :{} | Kill it: pkill -f tarvik"}})j",
            generator.port(), generator.port(), generator.port()));
    EXPECT_NE(events[4].find(R"j("status":"warning")j"), std::string::npos);
}

}  // namespace
}  // namespace corvane::sidecars
