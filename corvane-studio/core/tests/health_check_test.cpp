/*
 * Runs the health probe, and the retry loop around it, against a fake sidecar process whose
 * answers are set by command-line arguments. The probe tests check what one request returns for a
 * given status, body size, encoding or delay. The wait tests run the loop to its end through a
 * Runtime and judge it by its result; two also compare the captured log, so the logger is
 * installed before the wait starts.
 */
#include "corvane-core/health/health_check.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace corvane::health {
namespace {

using corvane::testing::CapturingLogger;
using corvane::testing::FakeSidecar;

TEST(Probe, AnswersTheBodyOfA2xxAndNamesEveryOtherStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool ok;
        std::string text;  // the body, or the error
    };
    // The size limit is inclusive: 65536 bytes pass and 65537 fail. Bodies come back as UTF-8, so
    // the stray byte FF becomes EF BF BD and Latin-1 E9 becomes C3 A9. The literals around "b" are
    // split because a hex escape would otherwise take the b as another digit.
    const Case cases[] = {
        {"200 with a body",
         {"--body", R"({"status":"ok","version":"0.1.0"})"},
         true,
         R"({"status":"ok","version":"0.1.0"})"},
        {"204 without a body", {"--status", "204", "--body", ""}, true, ""},
        {"299", {"--status", "299", "--body", "x"}, true, "x"},
        {"404", {"--status", "404"}, false, "Health check failed: 404 Not Found"},
        {"503", {"--status", "503"}, false, "Health check failed: 503 Service Unavailable"},
        {"a code without a phrase", {"--status", "599"}, false, "Health check failed: 599 <unknown status code>"},
        {"invalid UTF-8",
         {"--body",
          "a\xff"
          "b"},
         true,
         "a\xEF\xBF\xBD"
         "b"},
        {"Latin-1", {"--content-type", "text/plain; charset=ISO-8859-1", "--body", "caf\xe9"}, true, "caf\xC3\xA9"},
        {"a body of 64 KiB", {"--body-bytes", "65536"}, true, std::string(65536, 'x')},
        {"a body past 64 KiB", {"--body-bytes", "65537"}, false, "Health check failed: answer larger than 65536 bytes"},
        {"a body of 16 MiB",
         {"--body-bytes", "16777216"},
         false,
         "Health check failed: answer larger than 65536 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = c.args;
        // Port 0 lets the system choose, so the probe has to ask the fake for its real port.
        args.insert(args.begin(), {"--port", "0"});
        auto fake = FakeSidecar::start(args);
        const auto answer = probe(fake.port(), "/health", std::chrono::seconds(2));
        // Stops the test on a mismatch, because the next line reads the value or the error
        // according to the expected outcome.
        ASSERT_EQ(answer.ok(), c.ok) << (answer ? answer.value() : answer.error());
        EXPECT_EQ(c.ok ? answer.value() : answer.error(), c.text);
    }
}

TEST(Probe, FailsOnASilentServerWithinItsTimeoutAndOnAnAbsentOne) {
    // The server would answer after 5 s: a probe that did not keep its own timeout
    // would get that answer instead of failing.
    auto slow = FakeSidecar::start({"--port", "0", "--delay-ms", "5000"});
    const auto timed_out = probe(slow.port(), "/health", std::chrono::milliseconds(300));
    ASSERT_FALSE(timed_out);
    // Leaves out the first letter to accept both "Timed out" and "timed out".
    EXPECT_NE(timed_out.error().find("imed out"), std::string::npos) << timed_out.error();

    const auto port = platform::free_loopback_port().value();
    const auto refused = probe(port, "/health", std::chrono::seconds(2));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
}

TEST(WaitForHealth, PassesOnTheFirstHealthyAnswer) {
    auto& log = CapturingLogger::install();
    Runtime rt;
    auto fake = FakeSidecar::start({"--port", "0"});
    const HealthCheckConfig config{"/health", 2, 10, 30};
    EXPECT_TRUE(rt.block_on(wait_for_health(rt, fake.port(), config)));
    // Comparing the whole log also proves that no second attempt was made.
    EXPECT_EQ(log.lines(), std::vector<std::string>{fmt::format(
                               "INFO corvane_studio_lib::sidecar_manager Health check passed on port {} (attempt 1/30)",
                               fake.port())});
}

TEST(WaitForHealth, CountsEveryFailedAttemptAndReportsTheLast) {
    auto& log = CapturingLogger::install();
    Runtime rt;
    auto unhealthy = FakeSidecar::start({"--port", "0", "--status", "500"});
    const HealthCheckConfig config{"/health", 2, 10, 3};
    const auto result = rt.block_on(wait_for_health(rt, unhealthy.port(), config));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), fmt::format("Health check failed after 3 attempts on port {}", unhealthy.port()));
    const auto lines = log.lines();
    // One line per attempt and no more: the final failure is only returned, not logged.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], fmt::format("DEBUG corvane_studio_lib::sidecar_manager Health check attempt 3/3 on port {}",
                                    unhealthy.port()));
}

TEST(WaitForHealth, WaitsForASidecarThatComesUpLate) {
    Runtime rt;
    const auto port = platform::free_loopback_port().value();
    // Filled by the thread but owned by the test, so the server outlives the thread that starts
    // it.
    std::optional<FakeSidecar> late;
    std::thread starter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        late.emplace(FakeSidecar::start({"--port", std::to_string(port)}));
    });
    const HealthCheckConfig config{"/health", 2, 50, 200};
    // Must not be an ASSERT: returning before the join would destroy a joinable thread, which
    // terminates the program.
    EXPECT_TRUE(rt.block_on(wait_for_health(rt, port, config)));
    starter.join();
}

}  // namespace
}  // namespace corvane::health
