// The command line as the parser reads it (exit statuses of the program are in the system tests).
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "main/cli.hpp"

namespace quenza::api {
namespace {

// Puts a program name in front, because the parser expects argv[0] there, and collects both output
// streams in strings so that a test can look into the error text.
CliOutcome parse(std::vector<const char*> args, std::string* err_text = nullptr) {
    args.insert(args.begin(), "quenza-api");
    std::ostringstream out, err;
    CliOutcome outcome = parse_command_line(static_cast<int>(args.size()), args.data(), out, err);
    if (err_text) *err_text = err.str();
    return outcome;
}

TEST(CommandLine, PortIsDecimalText) {
    struct Case {
        std::vector<const char*> args;
        int port;  //!< -1: a command-line error
    };
    // The accepted values include both ends of the 16-bit range, 0 and 65535, and 65536 is the
    // first one refused. The last value does not fit even 64 bits, so it must be reported as an
    // error and not wrap round to some valid port.
    const Case cases[] = {
        {{}, 8766},
        {{"--port", "9000"}, 9000},
        {{"--port=9000"}, 9000},
        {{"-p", "0"}, 0},
        {{"-p", "65535"}, 65535},
        // Leading zeros do not make a number octal.
        {{"--port", "010"}, 10},
        {{"--port", "0008766"}, 8766},
        {{"--port", "65536"}, -1},
        {{"--port", "0x10"}, -1},
        {{"--port", "0b11"}, -1},
        {{"--port", "0o17"}, -1},
        {{"--port", " 80"}, -1},
        {{"--port", "80 "}, -1},
        {{"--port", "1e3"}, -1},
        {{"--port", "-1"}, -1},
        {{"--port", ""}, -1},
        {{"--port", "99999999999999999999999"}, -1},
    };
    for (const Case& c : cases) {
        std::string err;
        const CliOutcome outcome = parse(c.args, &err);
        // The port text is the last argument and labels a failed check. The case without arguments
        // needs its own label, as back() must not be called on an empty vector.
        const std::string shown = c.args.empty() ? std::string("(none)") : c.args.back();
        if (c.port < 0) {
            EXPECT_FALSE(outcome.args.has_value()) << shown;
            EXPECT_EQ(outcome.exit_status, 2) << shown;
            EXPECT_NE(err.find("--port"), std::string::npos) << shown << ": " << err;
        } else {
            EXPECT_TRUE(outcome.args.has_value()) << shown << ": " << err;
            // EXPECT_TRUE does not stop the test, so this check keeps a failed case from reading
            // an empty optional and lets the remaining cases run.
            if (outcome.args) {
                EXPECT_EQ(outcome.args->port, c.port) << shown;
            }
        }
    }
}

}  // namespace
}  // namespace quenza::api
