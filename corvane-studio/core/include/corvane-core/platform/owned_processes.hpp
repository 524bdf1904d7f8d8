#pragma once
// The processes this shell started, kept as handles so that "is this ours?"
// can be answered for a listener or a descendant without trusting a bare
// process id. `spawn` adds every child here. Any thread.

#include <mutex>
#include <optional>
#include <vector>

#include "corvane-core/platform/processes.hpp"

namespace corvane::platform {

class OwnedProcesses {
public:
    static OwnedProcesses& instance();

    //! Also collects the adopted orphans that have ended since the last look.
    void add(ProcessHandle handle);
    //! A handle on the process with this id that this shell started last
    //! (which may have ended since).
    std::optional<ProcessHandle> find(Pid pid);
    //! True when `pid` is in the process group of a process this shell
    //! started (in_spawned_group), or descends from a registered process that
    //! still runs. Never this process itself.
    bool owns(Pid pid);

private:
    void prune_locked();
    std::mutex mutex_;
    std::vector<ProcessHandle> handles_;
};

}  // namespace corvane::platform
