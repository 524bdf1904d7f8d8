#pragma once
// The command line of quenza-api.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "http/connections.hpp"

namespace quenza::api {

struct CliArgs {
    std::uint16_t port = 8766;
    std::string host = "127.0.0.1";
    bool debug = false;
    //! --cors-origin entries; empty means the defaults of CorsPolicy.
    std::vector<std::string> cors_origins;
    //! How long clients may keep a connection waiting, and how many connections may be open.
    ConnectionLimits limits;

    // Hidden, for tests only: the product always uses the defaults.
    std::optional<std::chrono::milliseconds> run_forget_after;  //!< engine forgets a finished run (5 s)
    std::optional<std::chrono::milliseconds> run_retention;     //!< status record kept after the end (1800 s)
    std::optional<std::chrono::milliseconds> stream_keepalive;  //!< keep-alive comment interval (15 s)
};

//! The arguments, or the exit status when the parser has already answered:
//! 0 after help or version text (on `out`), 2 after a command-line error
//! (message and usage on `err`).
struct CliOutcome {
    std::optional<CliArgs> args;
    int exit_status = 0;
};

CliOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace quenza::api
