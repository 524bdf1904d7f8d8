// Starts one program as the shell starts its sidecars, passes on the first
// line the program writes, then ends the way it is told, as a shell may end:
//
//   family_holder wait|exit PROGRAM [ARG]...
//
// wait: sleeps until it is killed; exit: leaves at once with status 1,
// stopping nothing. A failed start prints "error: <text>" and exits with 3.
// The tests of the sidecar family check that nothing the program started
// outlives the holder.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "corvane-core/platform/processes.hpp"

int main(int argc, char** argv) {
    using namespace corvane;
    if (argc < 3) return 2;
    const std::string how = argv[1];
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return 2;
    platform::SpawnOptions options;
    options.program = argv[2];
    options.args.assign(argv + 3, argv + argc);
    options.out = platform::Stdio::to_fd(out[1]);
    auto child = platform::spawn(options);
    ::close(out[1]);
    if (!child) {
        std::printf("error: %s\n", child.error().c_str());
        return 3;
    }
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (how == "exit") ::_exit(1);
    for (;;) ::pause();
}
