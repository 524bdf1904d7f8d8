#pragma once
// Running the independent readers of the sink tests: a shell command and what it prints.

#include <cstdio>
#include <string>
#include <string_view>

namespace quenza::sink::testing {

//! `s` as one word for /bin/sh, in single quotes.
inline std::string shell_quoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

struct CommandOutput {
    bool started = false;  //!< false when the shell could not be started
    int status = 0;        //!< as pclose returns it
    std::string text;      //!< standard output
};

//! Runs `command` under /bin/sh and collects its standard output.
inline CommandOutput run_command(const std::string& command) {
    CommandOutput result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    result.started = true;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.text.append(buffer, n);
    result.status = ::pclose(pipe);
    return result;
}

}  // namespace quenza::sink::testing
