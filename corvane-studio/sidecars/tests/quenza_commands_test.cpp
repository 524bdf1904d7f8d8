/*
 * Exercises the commands that start, stop and query the Quenza server, mostly against a script
 * that turns into a fake server, and once against the real binary. The commands share one record
 * in the app context (port, PID and a managed flag): a start fills it, the address and status
 * commands read it, and a stop empties it. Tests check the JSON answers together with that record,
 * the log and the number of processes started. Among the cases are failed starts, concurrent
 * starts, taken ports and servers the shell did not start.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "corvane-core/process/port_tools.hpp"
#include "corvane-sidecars/commands.hpp"
#include "fake_app_context.hpp"
#include "quenza-model/json/writer.hpp"
#include "sidecar_test_support.hpp"

namespace corvane::sidecars {
namespace {

using testing::FakeAppContext;
using testing::FakeSidecar;
using testing::run;
using testing::TempDir;
using testing::text_of;

// Up to 3 s: time enough for a fake server to come up on a loaded machine.
constexpr health::HealthCheckConfig kQuick{"/health", 2, 100, 30};

// Builds the expected answer through the same `to_json` as the commands, so tests compare field
// values without spelling out the JSON. A null pointer leaves the field unset.
std::string status_json(bool running, std::optional<std::uint16_t> port, const char* version, const char* health,
                        const char* error, bool managed) {
    ManagedSidecarStatus s{running, port, std::nullopt, std::nullopt, std::nullopt, managed};
    if (version) s.version = version;
    if (health) s.health = health;
    if (error) s.error = error;
    return quenza::json::to_compact(s.to_json());
}

class QuenzaCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { logger = &testing::CapturingLogger::install(); }
    // Runs after every test, including those that started nothing or already stopped the server;
    // the answer is dropped because a stop with nothing to do is acceptable here.
    void TearDown() override { (void)run(app.runtime(), cmd_stop_quenza(app)); }

    // A quenza-api stand-in that checks its command line, counts its starts and
    // becomes the fake sidecar with `fake_args`.
    QuenzaOptions fake_server(const std::string& fake_args) {
        // The script accepts exactly `--port N` and exits with 3 otherwise. Extra `--cors-origin`
        // arguments would fail that test, so the tests built on this helper need a start without a
        // development server set. One line is appended per start, and `exec` then makes the
        // spawned process the server itself.
        testing::write_script(dir.path(), "quenza-api",
                              fmt::format("[ \"$1\" = --port ] && [ $# -eq 2 ] || exit 3\n"
                                          "echo started >> '{}'\n"
                                          "exec {} --port \"$2\" {}",
                                          starts().string(), testing::fake_program(), fake_args));
        return QuenzaOptions{dir.path(), testing::free_port(), kQuick};
    }
    std::filesystem::path starts() const { return dir.path() / "starts"; }

    FakeAppContext app;
    TempDir dir;
    testing::CapturingLogger* logger = nullptr;
};

TEST_F(QuenzaCommandsTest, AWebUiFromTheDevelopmentServerMayCallTheDataGenerator) {
    const auto args_file = dir.path() / "args";
    // The arguments are written before `exec`, so the file is complete by the time the server
    // answers and the start returns.
    testing::write_script(
        dir.path(), "quenza-api",
        fmt::format("echo \"$@\" > '{}'\nexec {} --port \"$2\"", args_file.string(), testing::fake_program()));
    const QuenzaOptions options{dir.path(), testing::free_port(), kQuick};
    {
        // The path is there on purpose: the server must be given the origin alone, so
        // "/index.html" has to be gone from the argument expected below.
        testing::ScopedEnv dev{"CORVANE_DEV_SERVER", "http://127.0.0.1:5173/index.html"};
        ASSERT_TRUE(run(app.runtime(), cmd_start_quenza(app, options)));
    }
    std::ifstream in(args_file);
    const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(args, fmt::format("--port {} --cors-origin corvane://localhost --cors-origin "
                                "http://127.0.0.1:5173\n",
                                options.default_port));
}

TEST_F(QuenzaCommandsTest, StartsTheRealServerBesideTheShellAndStopsIt) {
    // Keeps the default health settings instead of the quick ones, since this is the real server.
    QuenzaOptions options;
    options.app_dir = std::filesystem::path(CORVANE_QUENZA_API).parent_path();
    options.default_port = testing::free_port();
    const std::uint16_t port = options.default_port;

    EXPECT_EQ(text_of(run(app.runtime(), cmd_start_quenza(app, options))),
              status_json(true, port, "0.1.0", "ok", nullptr, true));
    // Kept from before the stop, so that the end of this very process can be checked afterwards.
    const auto pid = app.managed_sidecars().quenza.pid.get();
    ASSERT_TRUE(pid.has_value());
    EXPECT_EQ(text_of(cmd_get_quenza_api_url(app)), fmt::format("\"http://127.0.0.1:{}\"", port));
    EXPECT_EQ(text_of(run(app.runtime(), cmd_get_quenza_status(app, options))),
              status_json(true, port, "0.1.0", "ok", nullptr, true));
    EXPECT_EQ(logger->matching("Quenza binary path: ").size(), 1u);
    EXPECT_EQ(logger->matching(fmt::format("Quenza ready on port {}", port)).size(), 1u);

    EXPECT_EQ(text_of(run(app.runtime(), cmd_stop_quenza(app))), "null");
    EXPECT_TRUE(testing::ends_within(*pid, std::chrono::seconds(5)));
    EXPECT_TRUE(testing::nothing_listens_on(port));
    EXPECT_EQ(text_of(cmd_get_quenza_api_url(app)), "null");
    EXPECT_FALSE(app.managed_sidecars().quenza.managed.get());
    EXPECT_EQ(logger->matching("Quenza stopped").size(), 1u);
}

TEST_F(QuenzaCommandsTest, StartErrorsLeaveTheStateAsItWas) {
    // Missing binary.
    QuenzaOptions options{dir.path(), testing::free_port(), kQuick};
    EXPECT_EQ(text_of(run(app.runtime(), cmd_start_quenza(app, options))),
              "error: Quenza binary not found at " + (dir.path() / "quenza-api").string());
    // A file that cannot be started.
    testing::write_script(dir.path(), "quenza-api", "exit 0");
    // With only the owner's read bit left, the file is found but cannot be executed. This gets
    // past the "not found" check and makes the spawn itself fail, so the script's content never
    // runs.
    std::filesystem::permissions(dir.path() / "quenza-api", std::filesystem::perms::owner_read);
    EXPECT_EQ(text_of(run(app.runtime(), cmd_start_quenza(app, options))),
              "error: Failed to spawn Quenza: Permission denied");
    // Checked after both errors: neither may leave a port or the managed flag behind, or a later
    // call would take the server for running.
    EXPECT_EQ(app.managed_sidecars().quenza.current_port(), std::nullopt);
    EXPECT_FALSE(app.managed_sidecars().quenza.managed.get());
}

TEST_F(QuenzaCommandsTest, AServerThatNeverTurnsHealthyIsStoppedAndForgotten) {
    const auto options = fake_server("--status 503");
    EXPECT_EQ(text_of(run(app.runtime(), cmd_start_quenza(app, options))),
              "error: Quenza failed to start within timeout");
    EXPECT_EQ(app.managed_sidecars().quenza.current_port(), std::nullopt);
    EXPECT_EQ(app.managed_sidecars().quenza.pid.get(), std::nullopt);
    EXPECT_FALSE(app.managed_sidecars().quenza.managed.get());
    // Clearing the record is not enough; the process that was spawned must also be gone from its
    // port.
    EXPECT_TRUE(testing::nothing_listens_on(options.default_port));
    // The failed start emptied the state, so a stop has nothing of ours to stop.
    logger->clear();
    (void)run(app.runtime(), cmd_stop_quenza(app));
    EXPECT_EQ(logger->matching("Quenza was not managed by us, skipping stop").size(), 1u);
}

TEST_F(QuenzaCommandsTest, A2xxAnswerThatIsNotAHealthResponseStartsButReportsNotRunning) {
    // The body lacks `version`. The start is content with a 2xx answer and reports running with
    // empty version and health, while the status command parses the body, so the same server then
    // counts as not running.
    const auto options = fake_server("--body '{\"status\":\"ok\"}'");
    const std::uint16_t port = options.default_port;
    EXPECT_EQ(text_of(run(app.runtime(), cmd_start_quenza(app, options))),
              status_json(true, port, nullptr, nullptr, nullptr, true));
    const auto status = run(app.runtime(), cmd_get_quenza_status(app, options));
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->find("running")->as_bool());
    EXPECT_EQ(status->find("port")->as_u64(), port);
    // Compares the beginning of the message alone, so whatever follows the field name may vary.
    EXPECT_EQ(std::string(status->find("error")->as_string()).rfind("missing field `version`", 0), 0u)
        << text_of(status);
}

TEST_F(QuenzaCommandsTest, AHealthyRecordedServerAnswersAtOnceWithoutAStart) {
    const auto options = fake_server("");
    ASSERT_TRUE(run(app.runtime(), cmd_start_quenza(app, options)));
    // The second call takes the short path: it finds the recorded server healthy and answers
    // without a version, unlike a status query. The count below shows that no second process was
    // started.
    EXPECT_EQ(text_of(run(app.runtime(), cmd_start_quenza(app, options))),
              status_json(true, options.default_port, nullptr, "ok", nullptr, true));
    EXPECT_EQ(testing::line_count(starts()), 1u);
}

TEST_F(QuenzaCommandsTest, TwoStartsAtOnceSpawnOneProcess) {
    // The delayed answer holds the first start in its health wait while the second one arrives,
    // which is the overlap this test needs.
    const auto options = fake_server("--delay-ms 300");
    // The captures live in the lambda object, not in the coroutine, so `start` has to outlive both
    // tasks. It does, because both futures are waited for before the test returns.
    auto start = [this, options]() -> Task<std::string> {
        auto task = cmd_start_quenza(app, options);
        co_return text_of(co_await std::move(task));
    };
    auto first = asio::co_spawn(app.runtime().executor(), start(), asio::use_future);
    auto second = asio::co_spawn(app.runtime().executor(), start(), asio::use_future);
    // The closing comma makes the match exact: without it, port 4100 would also be found in 41000.
    const std::string port = fmt::format(R"("port":{},)", options.default_port);
    const std::string a = first.get();
    const std::string b = second.get();
    EXPECT_NE(a.find(R"("running":true)"), std::string::npos) << a;
    EXPECT_NE(b.find(R"("running":true)"), std::string::npos) << b;
    EXPECT_NE(a.find(port), std::string::npos) << a;
    EXPECT_NE(b.find(port), std::string::npos) << b;
    EXPECT_EQ(testing::line_count(starts()), 1u);
}

TEST_F(QuenzaCommandsTest, ATakenDefaultPortGivesAPickedPortThatTheAddressNames) {
    testing::HeldPort taken;
    auto options = fake_server("");
    // The script is already in place and takes its port from the command line, so only the option
    // has to change for the start to meet an occupied port.
    options.default_port = taken.port();
    const auto answer = run(app.runtime(), cmd_start_quenza(app, options));
    ASSERT_TRUE(answer) << answer.error();
    const auto port = answer->find("port")->as_u64();
    EXPECT_NE(port, taken.port());
    // The address must come from the recorded port, not from the default, or clients would reach
    // whoever holds the default one.
    EXPECT_EQ(text_of(cmd_get_quenza_api_url(app)), fmt::format("\"http://127.0.0.1:{}\"", port));
}

TEST_F(QuenzaCommandsTest, AQuickRestartKeepsTheDefaultPort) {
    const auto options = fake_server("");
    const std::uint16_t port = options.default_port;
    ASSERT_TRUE(run(app.runtime(), cmd_start_quenza(app, options)));
    // Clients talked to the server, which closed each exchange first.
    ASSERT_TRUE(run(app.runtime(), cmd_get_quenza_status(app, options)));
    // The side that closes a TCP connection first keeps it in TIME_WAIT, so these exchanges leave
    // such sockets on the server's port. A port test that treats them as occupied would move the
    // restart to another port.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(testing::exchange_closed_by_server(port));
    (void)run(app.runtime(), cmd_stop_quenza(app));
    ASSERT_TRUE(testing::nothing_listens_on(port));
    // Without leftover sockets the restart would succeed trivially and show nothing, so their
    // presence is required first.
    ASSERT_GT(testing::time_wait_sockets(port), 0u);

    logger->clear();
    EXPECT_EQ(text_of(run(app.runtime(), cmd_start_quenza(app, options))),
              status_json(true, port, "0.1.0", "ok", nullptr, true));
    EXPECT_TRUE(logger->matching("still occupied").empty());
    // The script appends to its file, so the two starts in this test give 2 lines.
    EXPECT_EQ(testing::line_count(starts()), 2u);
}

TEST_F(QuenzaCommandsTest, StatusWithNothingRecordedProbesTheDefaultPort) {
    // Port 0 lets the system choose, and `port()` tells which one it was. The server answers the
    // probe but was not started through the command, so the status reports it running with managed
    // false.
    const auto outside = FakeSidecar::start({"--port", "0"}, FakeSidecar::Origin::Foreign);
    QuenzaOptions options{dir.path(), outside.port(), kQuick};
    EXPECT_EQ(text_of(run(app.runtime(), cmd_get_quenza_status(app, options))),
              status_json(true, outside.port(), "0.1.0", "ok", nullptr, false));
    // Nothing listens on the new port, and with nothing recorded that is an ordinary "not
    // running": no port and no error are reported.
    options.default_port = testing::free_port();
    EXPECT_EQ(text_of(run(app.runtime(), cmd_get_quenza_status(app, options))),
              status_json(false, std::nullopt, nullptr, nullptr, nullptr, false));
}

TEST_F(QuenzaCommandsTest, StatusOfARecordedServerThatStoppedAnsweringCarriesTheProbeError) {
    const std::uint16_t port = testing::free_port();
    // Records a port without any process behind it, which stands for a server that went silent.
    // The options passed below are defaults, so the expected port can only come from the record.
    app.managed_sidecars().quenza.set_running(port, std::nullopt);
    const auto status = run(app.runtime(), cmd_get_quenza_status(app, QuenzaOptions{}));
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->find("running")->as_bool());
    EXPECT_EQ(status->find("port")->as_u64(), port);
    EXPECT_TRUE(status->find("error")->is_string());
    // A failed probe does not clear the record: the server still counts as managed, and the error
    // explains why it is not running.
    EXPECT_TRUE(status->find("managed")->as_bool());
}

}  // namespace
}  // namespace corvane::sidecars
