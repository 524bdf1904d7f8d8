// A sidecar that exits while the shell waits for its health: every start
// command fails at once with the program's exit status, and the rest of the
// program's family (a daemon it left) goes with it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>

#include "corvane-sidecars/commands.hpp"
#include "fake_app_context.hpp"
#include "sidecar_test_support.hpp"

namespace corvane::sidecars {
namespace {

namespace fs = std::filesystem;
using testing::FakeAppContext;
using testing::run;
using testing::text_of;

// Waited out, the attempts would take 10 s.
constexpr health::HealthCheckConfig kPatient{"/health", 2, 100, 100};

struct Case {
    std::string_view name;
    std::string_view program;
    bool beside_shell;  //!< in the application's folder; else on PATH
    std::function<Task<CommandResult>(FakeAppContext&, const fs::path& app_dir, std::uint16_t port)> start;
    std::function<ManagedSidecarState&(FakeAppContext&)> state;
    std::function<Task<CommandResult>(FakeAppContext&, const fs::path& app_dir, std::uint16_t port)> stop;
};

const Case kCases[] = {
    {"Quenza", "quenza-api", true,
     [](FakeAppContext& app, const fs::path& dir, std::uint16_t port) {
         return cmd_start_quenza(app, QuenzaOptions{dir, port, kPatient});
     },
     [](FakeAppContext& app) -> ManagedSidecarState& { return app.managed_sidecars().quenza; },
     [](FakeAppContext& app, const fs::path&, std::uint16_t) { return cmd_stop_quenza(app); }},
    {"OpenCode", "opencode", false,
     [](FakeAppContext& app, const fs::path&, std::uint16_t port) {
         return cmd_start_opencode(app, OpenCodeOptions{port, kPatient});
     },
     [](FakeAppContext& app) -> ManagedSidecarState& { return app.managed_sidecars().opencode; },
     [](FakeAppContext& app, const fs::path&, std::uint16_t) { return cmd_stop_opencode(app); }},
    {"Velmora", "uv", false,
     [](FakeAppContext& app, const fs::path& dir, std::uint16_t port) {
         return cmd_start_velmora(app, VelmoraOptions{dir, port, 100, std::chrono::milliseconds(100)});
     },
     [](FakeAppContext& app) -> ManagedSidecarState& { return app.managed_sidecars().velmora; },
     [](FakeAppContext& app, const fs::path& dir, std::uint16_t port) {
         return cmd_stop_velmora(app, VelmoraOptions{dir, port, 100, std::chrono::milliseconds(100)});
     }},
};

// One case's shell: its folder (with Velmora's), a folder first on PATH,
// and the case's program as a script in the one where it is looked for.
struct Shell {
    Shell(const Case& c, const std::string& script) {
        fs::create_directories(app_dir.path() / "src-velmora");
        testing::write_script(c.beside_shell ? app_dir.path() : bin.path(), std::string(c.program), script);
    }
    FakeAppContext app;
    testing::TempDir bin;
    testing::TempDir app_dir;
    testing::ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
    const std::uint16_t port = testing::free_port();
};

TEST(StartFailureTest, AProgramThatExitsDuringItsHealthWaitFailsTheStartAtOnce) {
    auto& logger = testing::CapturingLogger::install();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        logger.clear();
        testing::TempDir out;
        // OpenCode's presence check passes; every server start leaves a
        // daemon in a session of its own and exits with 3.
        Shell shell(c, fmt::format("[ \"$1\" = --version ] && exit 0\n"
                                   "echo $$ > '{0}/program'\n"
                                   "setsid sleep 300 </dev/null >/dev/null 2>&1 &\n"
                                   "echo $! > '{0}/daemon'\n"
                                   "exit 3",
                                   out.path().string()));
        auto& app = shell.app;
        const std::uint16_t port = shell.port;

        EXPECT_EQ(text_of(run(app.runtime(), c.start(app, shell.app_dir.path(), port))),
                  fmt::format("error: {} exited during startup (exit code: 3)", c.name));
        EXPECT_EQ(c.state(app).current_port(), std::nullopt);
        EXPECT_FALSE(c.state(app).managed.get());
        platform::Pid program = 0;
        platform::Pid daemon = 0;
        ASSERT_TRUE(std::ifstream(out.path() / "program") >> program);
        ASSERT_TRUE(std::ifstream(out.path() / "daemon") >> daemon);
        EXPECT_EQ(logger.matching("exited with status"),
                  (std::vector<std::string>{fmt::format("ERROR corvane_studio_lib::sidecar_manager {} process PID {} "
                                                        "exited with status exit code: 3 during its health check on "
                                                        "port {}",
                                                        c.name, program, port)}));
        EXPECT_TRUE(testing::ends_within(daemon, std::chrono::seconds(5))) << "the daemon outlived the failed start";
    }
}

// The page's stop while a start waits for health is the shell's own doing:
// the start answers that it was stopped, and nothing is logged as an error.
TEST(StartFailureTest, AStopDuringTheHealthWaitIsReportedAsAStop) {
    auto& logger = testing::CapturingLogger::install();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        logger.clear();
        // Serves on the port it is given, and never answers healthy.
        Shell shell(c, fmt::format("[ \"$1\" = --version ] && exit 0\n"
                                   "while [ \"$1\" != --port ]; do shift; done\n"
                                   "exec {} --port \"$2\" --status 503",
                                   testing::fake_program()));
        auto& app = shell.app;
        const auto& app_dir = shell.app_dir;
        const std::uint16_t port = shell.port;
        auto start = asio::co_spawn(app.runtime().executor(),
                                    testing::detail::as_optional(c.start(app, app_dir.path(), port)), asio::use_future);
        // Its port is recorded once the health wait begins.
        ASSERT_TRUE(testing::within(std::chrono::seconds(10), [&] { return c.state(app).current_port().has_value(); }));

        EXPECT_EQ(text_of(run(app.runtime(), c.stop(app, app_dir.path(), port))), "null");
        EXPECT_EQ(text_of(start.get().value()), fmt::format("error: {} was stopped while it started", c.name));
        EXPECT_EQ(logger.matching(fmt::format("{} was stopped while it started", c.name)).size(), 1u);
        for (const auto& line : logger.lines()) EXPECT_FALSE(line.starts_with("ERROR")) << line;
    }
}

}  // namespace
}  // namespace corvane::sidecars
