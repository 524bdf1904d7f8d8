#pragma once
// The family of a program this shell started: the program, its children and
// whatever they start, in any session or process group. Every started
// program runs below a guard of its own (the corvane-sidecar-guard program,
// beside the shell's executable) and the guard's keeper, a second process of
// the guard's between the guard and the program. Both adopt the family's
// orphans: the family is exactly the guard's descendants, so it is stopped as
// one. It ends when the shell ends, however the shell ends (the guard sees
// its socket to the shell close), and when the guard or the keeper is killed
// (the other one ends it). The program gets its standard streams and nothing
// else of the shell's. Belonging to such a family is what "started by this
// shell" means.
//
// One implementation per platform (sidecar_family_linux.cpp here). Any thread.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvane-core/platform/guard_protocol.hpp"
#include "corvane-core/platform/processes.hpp"

namespace corvane::platform {

class Family {
public:
    //! Starts `options.program` below a new guard; the system's error text
    //! when the program or the guard cannot be started.
    static quenza::Result<std::shared_ptr<Family>, std::string> start(const SpawnOptions& options);

    ~Family();
    Family(const Family&) = delete;
    Family& operator=(const Family&) = delete;

    //! The program that was started (the family's first process).
    const ProcessHandle& program() const noexcept { return program_; }
    Pid guard_pid() const noexcept { return guard_.pid(); }
    //! The guard's second process, the program's parent.
    Pid keeper_pid() const noexcept { return keeper_.pid; }

    //! SIGTERM to every process of the family (the guard sends them).
    void terminate_all() const;
    //! SIGKILL to every process of the family, again until none is left (the guard sends them).
    void kill_all() const;
    //! For a guard that does not end its family when asked (a process of the
    //! family may have stopped it): SIGKILL, from here and through a handle
    //! on each, to every process of the family but the guard and its keeper,
    //! again until none is left or `bound` has passed; once none is left, to
    //! the keeper and then to the guard. The guard's and the keeper's trees
    //! hold the family meanwhile, whether they can act or not; the two are
    //! stopped (SIGSTOP) while what they hold is counted. When something
    //! still runs after `bound`, they keep holding it and are continued
    //! (SIGCONT), and the guard then ends the family as it was asked: false.
    //! True once no process of the family is left, waited for up to `bound` more.
    bool kill_all_past_guard(std::chrono::milliseconds bound) const;

    //! True once no process of the family is left, the guard's included
    //! (find_family then no longer finds it).
    bool ended() const;
    bool wait_ended(std::chrono::milliseconds timeout) const;

    //! How the program ended; none while it runs.
    std::optional<ExitStatus> program_status() const;
    //! As program_status, waiting up to `timeout` for the program to end.
    std::optional<ExitStatus> wait_program(std::chrono::milliseconds timeout) const;

    //! The processes of the family now (the guard and its keeper not among them).
    std::vector<ProcessRef> members() const;
    //! The processes of the family that have not ended, the guard and its
    //! keeper among them (parents before children).
    std::vector<ProcessRef> left() const;

private:
    Family(ProcessHandle guard, ProcessRef keeper, ProcessHandle program, int control);
    void send(guard::Kind kind) const;
    static void watch(std::shared_ptr<Family> family);

    ProcessHandle guard_;
    ProcessRef keeper_;
    ProcessHandle program_;
    int control_ = -1;  //!< the shell's end of the socket to the guard, open as long as this object

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<ExitStatus> program_status_;  // under mutex_
    bool ended_ = false;                        // under mutex_
};

//! The latest family whose program had the id `pid`, while a process of it is left.
std::shared_ptr<Family> find_family(Pid pid);
//! Every family of which a process is left.
std::vector<std::shared_ptr<Family>> live_families();
//! True when `pid` is a process of a family this shell started.
bool started_by_this_shell(Pid pid);

}  // namespace corvane::platform
