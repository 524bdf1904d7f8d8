/*
 * Drives the start, stop, status and address commands of Velmora with a scripted `uv` in place of
 * the real one. The script becomes the fake sidecar, so health checks, ports and processes are
 * real while the service's answers are chosen by the test. The commands share the application's
 * Velmora state: a start records the port and pid there, and the address and stop commands work
 * from that record. Tests that need a running service call fake_uv before the start.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "corvane-core/process/port_tools.hpp"
#include "corvane-sidecars/commands.hpp"
#include "fake_app_context.hpp"
#include "sidecar_test_support.hpp"

namespace corvane::sidecars {
namespace {

using testing::FakeAppContext;
using testing::run;
using testing::text_of;

// Members are built in the order of their declaration: `path` reads `bin` and `options` reads
// `app_dir`, so both folders must stay above them.
class VelmoraCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { testing::CapturingLogger::install(); }
    // Also runs after a failed fatal assertion, so a service that a test left running is stopped
    // while the application and its runtime still exist. It uses the options as the test left
    // them.
    void TearDown() override { (void)run(app.runtime(), cmd_stop_velmora(app, options)); }

    // A `uv` on PATH that checks its command line, folder and VELMORA_PORT and
    // becomes the fake sidecar with `fake_args`.
    void fake_uv(const std::string& fake_args) {
        // For port 4000 the script accepts only `uv run uvicorn velmora_core.main:app --port
        // 4000`, with VELMORA_PORT=4000 and src-velmora as its folder. Each check has its own exit
        // code, 3, 4 or 5, which tells what was wrong. The exec keeps the process id, so the pid
        // of the spawned `uv` is also that of the fake server.
        testing::write_script(bin.path(), "uv",
                              fmt::format("[ \"$1 $2 $3 $4\" = 'run uvicorn velmora_core.main:app --port' ] || exit 3\n"
                                          "[ \"$VELMORA_PORT\" = \"$5\" ] || exit 4\n"
                                          "[ \"$(basename \"$PWD\")\" = src-velmora ] || exit 5\n"
                                          "exec {} --port \"$5\" {}",
                                          testing::fake_program(), fake_args));
        // Without this folder the start fails before it ever runs `uv`.
        std::filesystem::create_directories(app_dir.path() / "src-velmora");
    }

    FakeAppContext app;
    testing::TempDir bin;
    testing::TempDir app_dir;
    // The fake `uv` wins over an installed one because its folder comes first; the system folders
    // stay because the script calls basename.
    testing::ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
    // 30 attempts with pauses of 100 ms keep a start that never becomes healthy to about 3 s.
    VelmoraOptions options{app_dir.path(), testing::free_port(), 30, std::chrono::milliseconds(100)};
};

TEST_F(VelmoraCommandsTest, StartStatusAddressAndStop) {
    fake_uv("");
    options.interval = std::chrono::milliseconds(500);  // the real pause: time enough to come up
    const std::uint16_t port = options.default_port;
    auto& logger = testing::CapturingLogger::install();
    ::testing::internal::CaptureStdout();
    const auto answer = run(app.runtime(), cmd_start_velmora(app, options));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // Its progress goes to standard output only: no attempt reaches the log.
    EXPECT_EQ(logger.matching("Health check"), std::vector<std::string>{});
    EXPECT_EQ(text_of(answer),
              fmt::format(R"({{"running":true,"port":{},"version":"0.1.0","health":"ok","error":null,"managed":true}})",
                          port));
    // How many pauses the start takes depends on the machine's load.
    EXPECT_TRUE(
        printed.starts_with(fmt::format("Velmora sidecar path: {}\nStarting Velmora server on port {}...\n"
                                        "Velmora ready on port {} after ",
                                        (app_dir.path() / "src-velmora").string(), port, port)))
        << printed;
    EXPECT_TRUE(printed.ends_with(" attempts\n")) << printed;
    EXPECT_EQ(text_of(cmd_get_velmora_api_url(app)), fmt::format("\"http://127.0.0.1:{}\"", port));
    // Status must report the same JSON as the start did, including "managed":true.
    EXPECT_EQ(text_of(run(app.runtime(), cmd_get_velmora_status(app, options))), text_of(answer));

    // Taken before the stop, because the expected output and the wait for the process's end both
    // need it afterwards.
    const auto pid = app.managed_sidecars().velmora.pid.get();
    ASSERT_TRUE(pid);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(text_of(run(app.runtime(), cmd_stop_velmora(app, options))), "null");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              fmt::format("Stopping Velmora on port {}...\nStopping managed Velmora process (PID: {})...\n"
                          "Velmora stopped\n",
                          port, *pid));
    EXPECT_TRUE(testing::ends_within(*pid, std::chrono::seconds(5)));
    // Checked apart from the pid: a child that outlived its parent could still hold the port.
    EXPECT_TRUE(testing::nothing_listens_on(port));
    EXPECT_EQ(text_of(cmd_get_velmora_api_url(app)), "null");
}

TEST_F(VelmoraCommandsTest, StartErrors) {
    // The folder is looked for first, so its absence is reported although `uv` is missing as well.
    EXPECT_EQ(text_of(run(app.runtime(), cmd_start_velmora(app, options))),
              "error: Velmora sidecar not found at " + (app_dir.path() / "src-velmora").string());
    // With the folder in place the start gets as far as the spawn, which fails because no test
    // script was written. This relies on there being no `uv` in the two system folders.
    std::filesystem::create_directories(app_dir.path() / "src-velmora");
    EXPECT_EQ(text_of(run(app.runtime(), cmd_start_velmora(app, options))),
              "error: Failed to spawn Velmora: No such file or directory");
    EXPECT_EQ(app.managed_sidecars().velmora.current_port(), std::nullopt);
}

TEST_F(VelmoraCommandsTest, TheServiceIsNeverTakenFromTheCurrentFolder) {
    // A cloned repository with its own src-velmora, the shell started inside it.
    testing::TempDir repo;
    std::filesystem::create_directories(repo.path() / "src-velmora");
    const auto ran = repo.path() / "uv-ran";
    // Leaves a marker file before it turns into the server, so even a run that the start later
    // reports as an error would be noticed.
    testing::write_script(bin.path(), "uv",
                          fmt::format("touch '{}'\nexec {} --port \"$5\"", ran.string(), testing::fake_program()));
    const auto cwd = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back right after the call,
    // before any assertion can leave the test early.
    std::filesystem::current_path(repo.path());
    options.app_dir = std::nullopt;  // the folder of the running executable
    const auto answer = run(app.runtime(), cmd_start_velmora(app, options));
    std::filesystem::current_path(cwd);

    const auto exe_dir = platform::current_executable().value().parent_path();
    // A src-velmora next to the test executable would make the expected error impossible, so this
    // is checked as a precondition.
    ASSERT_FALSE(std::filesystem::exists(exe_dir / "src-velmora"));
    EXPECT_EQ(text_of(answer), "error: Velmora sidecar not found at " + (exe_dir / "src-velmora").string());
    EXPECT_FALSE(std::filesystem::exists(ran));
    EXPECT_EQ(app.managed_sidecars().velmora.current_port(), std::nullopt);
}

TEST_F(VelmoraCommandsTest, A2xxAnswerThatIsNotAHealthResponseNeverCountsAsReady) {
    // The fake listens and answers, but its body is plain text, so the start has to use up its
    // attempts and fail.
    fake_uv("--body 'ready'");
    auto& logger = testing::CapturingLogger::install();
    EXPECT_EQ(text_of(run(app.runtime(), cmd_start_velmora(app, options))),
              "error: Velmora failed to start within timeout");
    EXPECT_EQ(logger.matching("Health check"), std::vector<std::string>{});
    EXPECT_EQ(app.managed_sidecars().velmora.current_port(), std::nullopt);
    EXPECT_FALSE(app.managed_sidecars().velmora.managed.get());
    // The failed start must also take down the server it had spawned.
    EXPECT_TRUE(testing::nothing_listens_on(options.default_port));
}

TEST_F(VelmoraCommandsTest, ATakenDefaultPortGivesAPickedPortThatTheAddressNames) {
    fake_uv("");
    // Holds the port until the test ends, so the default is really taken when the start looks at
    // it.
    testing::HeldPort taken;
    options.default_port = taken.port();
    const auto answer = run(app.runtime(), cmd_start_velmora(app, options));
    // Fatal, because the next line reads the port out of the answer.
    ASSERT_TRUE(answer) << answer.error();
    const auto port = answer->find("port")->as_u64();
    EXPECT_NE(port, taken.port());
    // The address has to come from the recorded port; one built from the default would name the
    // other listener.
    EXPECT_EQ(text_of(cmd_get_velmora_api_url(app)), fmt::format("\"http://127.0.0.1:{}\"", port));
}

TEST_F(VelmoraCommandsTest, StatusFindsAServiceStartedOutsideTheShell) {
    // Nothing is recorded in the application, so the default port is the only way to find this
    // service, and the answer says "managed":false.
    const auto outside = testing::FakeSidecar::start({"--port", "0"}, testing::FakeSidecar::Origin::Foreign);
    options.default_port = outside.port();
    EXPECT_EQ(
        text_of(run(app.runtime(), cmd_get_velmora_status(app, options))),
        fmt::format(R"({{"running":true,"port":{},"version":"0.1.0","health":"ok","error":null,"managed":false}})",
                    outside.port()));
}

}  // namespace
}  // namespace corvane::sidecars
