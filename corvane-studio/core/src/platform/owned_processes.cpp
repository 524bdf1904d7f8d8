#include "corvane-core/platform/owned_processes.hpp"

#include <unistd.h>

#include <algorithm>

namespace corvane::platform {

OwnedProcesses& OwnedProcesses::instance() {
    static OwnedProcesses* registry = new OwnedProcesses();  // lives until the process ends
    return *registry;
}

void OwnedProcesses::prune_locked() {
    std::erase_if(handles_, [](const ProcessHandle& h) { return !h.running(); });
}

void OwnedProcesses::add(ProcessHandle handle) {
    reap_adopted_orphans();
    std::lock_guard lock(mutex_);
    prune_locked();
    handles_.push_back(std::move(handle));
}

std::optional<ProcessHandle> OwnedProcesses::find(Pid pid) {
    // Handles of ended processes stay until the next add(): a stop of a
    // process that has just ended finds it and sees that it has ended.
    std::lock_guard lock(mutex_);
    for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) {
        if (it->pid() != pid) continue;
        if (auto dup = it->duplicate()) return std::move(dup).value();
    }
    return std::nullopt;
}

bool OwnedProcesses::owns(Pid pid) {
    const Pid self = static_cast<Pid>(::getpid());
    if (pid == self) return false;
    if (in_spawned_group(pid)) return true;
    // A descendant that left its group: walk up the parent links. A
    // registered handle that still runs keeps its id from being reused, so a
    // match on the id is a match on the process.
    std::vector<Pid> chain;
    for (Pid current = pid; current > 1 && current != self && chain.size() < 4096;) {
        chain.push_back(current);
        const auto info = process_info(current);
        if (!info) break;
        current = info->parent;
    }
    std::lock_guard lock(mutex_);
    return std::any_of(handles_.begin(), handles_.end(), [&](const ProcessHandle& h) {
        return std::find(chain.begin(), chain.end(), h.pid()) != chain.end() && h.running();
    });
}

}  // namespace corvane::platform
