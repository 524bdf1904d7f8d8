/*
 * Checks the JSON form of a sidecar's status and the rules for stopping a sidecar. The stop tests
 * start real fake processes, write their port and PID into the application's state by hand, run
 * the stop, and then look at three things: whether the process lives, what the state still holds,
 * and which lines were written. How the state is filled decides the case, since set_running marks
 * a sidecar as managed while setting the fields one by one does not.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "corvane-sidecars/managed.hpp"
#include "fake_app_context.hpp"
#include "quenza-model/json/writer.hpp"
#include "sidecar_test_support.hpp"

namespace corvane::sidecars {
namespace {

using testing::FakeSidecar;
using testing::run;

TEST(ManagedSidecarStatusTest, AlwaysWritesAllSixKeysInOrder) {
    struct Case {
        ManagedSidecarStatus status;
        std::string json;
    };
    const Case cases[] = {
        {{}, R"({"running":false,"port":null,"version":null,"health":null,"error":null,"managed":false})"},
        {{true, 8766, "0.1.0", "ok", std::nullopt, true},
         R"({"running":true,"port":8766,"version":"0.1.0","health":"ok","error":null,"managed":true})"},
        {{false, 4096, std::nullopt, std::nullopt, "Health check failed: 404 Not Found", false},
         R"({"running":false,"port":4096,"version":null,"health":null,"error":"Health check failed: 404 Not Found","managed":false})"},
    };
    // Compared as text, so a changed key order or a null left out fails as well as a wrong value.
    for (const auto& c : cases) EXPECT_EQ(quenza::json::to_compact(c.status.to_json()), c.json);
}

class StopTest : public ::testing::Test {
protected:
    void SetUp() override { logger = &testing::CapturingLogger::install(); }
    testing::FakeAppContext app;
    testing::CapturingLogger* logger = nullptr;
};

TEST_F(StopTest, ASidecarNotStartedByUsIsNotStoppedButForgotten) {
    const auto fake = FakeSidecar::start({"--port", "0"});
    auto& state = app.managed_sidecars().quenza;
    // The managed flag stays false here, which is what makes the stop leave the process alone.
    state.port.set(fake.port());
    state.pid.set(fake.pid());
    EXPECT_TRUE(run(app.runtime(), stop_managed_process(app, state, "Quenza")).ok());
    EXPECT_EQ(logger->matching("Quenza was not managed by us, skipping stop").size(), 1u);
    EXPECT_TRUE(testing::is_alive(fake.pid()));
    EXPECT_EQ(state.current_port(), std::nullopt);
    EXPECT_EQ(state.pid.get(), std::nullopt);
}

TEST_F(StopTest, AManagedProcessThatIgnoresTheStopRequestIsKilled) {
    const auto fake = FakeSidecar::start({"--port", "0", "--ignore-term"});
    // Ignoring the polite request means that only a forced kill can end this process.
    auto& state = app.managed_sidecars().opencode;
    state.set_running(fake.port(), fake.pid());
    EXPECT_TRUE(run(app.runtime(), stop_managed_process(app, state, "OpenCode")).ok());
    EXPECT_TRUE(testing::ends_within(fake.pid(), std::chrono::seconds(2)));
    EXPECT_EQ(logger->matching(fmt::format("Stopping OpenCode process (PID: {})...", fake.pid())).size(), 1u);
    EXPECT_EQ(logger->matching("OpenCode stopped").size(), 1u);
    EXPECT_FALSE(state.managed.get());
    EXPECT_EQ(state.current_port(), std::nullopt);
}

TEST_F(StopTest, AManagedStateWithAPortOnlyCleansThePort) {
    const auto fake = FakeSidecar::start({"--port", "0"});
    auto& state = app.managed_sidecars().quenza;
    // Without a PID there is no process to stop by number, so the clean-up of the port has to end
    // it. The missing "Stopping" line below confirms that path.
    state.set_running(fake.port(), std::nullopt);
    EXPECT_TRUE(run(app.runtime(), stop_managed_process(app, state, "Quenza")).ok());
    EXPECT_TRUE(testing::ends_within(fake.pid(), std::chrono::seconds(2)));
    EXPECT_EQ(logger->matching("Stopping Quenza process").size(), 0u);
    EXPECT_EQ(logger->matching("Quenza stopped").size(), 1u);
}

TEST_F(StopTest, VelmoraStopWithNothingRecordedCleansTheDefaultPortButNeverAForeignProgram) {
    const auto ours = FakeSidecar::start({"--port", "0"});
    // Drops what the set-up logged, so that the emptiness check below speaks of the stop alone.
    logger->clear();
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(run(app.runtime(), stop_velmora(app, ours.port())).ok());
    // Every line of the stop goes to standard output, the kill by port's too.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              fmt::format("Stopping Velmora on port {}...\nKilling process {} on port {}\nVelmora stopped\n",
                          ours.port(), ours.pid(), ours.port()));
    EXPECT_TRUE(logger->lines().empty()) << logger->lines().front();
    EXPECT_TRUE(testing::ends_within(ours.pid(), std::chrono::seconds(2)));

    const auto foreign = FakeSidecar::start({"--port", "0"}, FakeSidecar::Origin::Foreign);
    // Recorded as managed with port and PID, yet of foreign origin: the process must survive while
    // the record is still cleared.
    app.managed_sidecars().velmora.set_running(foreign.port(), foreign.pid());
    ::testing::internal::CaptureStdout();
    // The default port passed here isn't the foreign program's, so it is reached through the
    // record only.
    EXPECT_TRUE(run(app.runtime(), stop_velmora(app, 1)).ok());
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(testing::is_alive(foreign.pid()));
    EXPECT_EQ(app.managed_sidecars().velmora.current_port(), std::nullopt);
    EXPECT_FALSE(app.managed_sidecars().velmora.managed.get());
}

}  // namespace
}  // namespace corvane::sidecars
