/*
 * Helpers that put scripts and fake programs in the place of real ones, and turn ports, files and
 * command results into values a test can compare.
 */
#include "sidecar_test_support.hpp"

#include <fstream>

#include "quenza-model/json/writer.hpp"

namespace corvane::testing {

std::filesystem::path write_script(const std::filesystem::path& dir, const std::string& name, const std::string& body) {
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    {
        // The inner block closes the file before the path is returned; Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body << "\n";
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    return path;
}

std::string fake_program() { return std::string("'") + CORVANE_FAKE_SIDECAR + "'"; }

std::uint16_t free_port() {
    HeldPort held;
    return held.port();
}

bool nothing_listens_on(std::uint16_t port) {
    const auto listeners = platform::listeners_on_port(port);
    // A failed lookup gives false, so a test cannot pass merely because the listeners could not be
    // read.
    return listeners && listeners->empty();
}

std::string text_of(const sidecars::CommandResult& result) {
    if (!result) return "error: " + result.error();
    return quenza::json::to_compact(*result);
}

std::size_t line_count(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    // A last line without a newline counts too: "a\nb" gives 2.
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

}  // namespace corvane::testing
