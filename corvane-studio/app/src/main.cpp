// corvane-studio: the desktop shell.
//   corvane-studio [--reset]
// --reset (anywhere on the command line) first returns the product to its
// factory defaults, then the shell starts as usual.
#include <iostream>
#include <string>
#include <vector>

#include "corvane-core/platform/earlier_children.hpp"
#include "corvane-core/platform/home_dir.hpp"
#include "corvane-ipc/factory_reset.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
    // Before anything starts a child: after a restart in place, whatever the
    // earlier program left (its WebKit processes) is collected as it ends.
    corvane::platform::collect_earlier_children();
    std::vector<std::string> args(argv + 1, argv + argc);
    // Before anything writes there: the data folder is private to the user.
    corvane::platform::prepare_corvane_dir();
    corvane::ipc::reset_if_requested(args, std::cout, std::cerr);
    return corvane::app::run(argc, argv);
}
