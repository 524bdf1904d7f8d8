#pragma once
// Shared by the core's tests: a logger that keeps what is logged, and fake
// sidecar processes on real ports.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvane-core/log/log.hpp"
#include "corvane-core/platform/processes.hpp"

namespace corvane::testing {

//! Installed once per test process; keeps every record as "LEVEL target message".
class CapturingLogger final : public log::Logger {
public:
    //! The installed instance, emptied.
    static CapturingLogger& install();

    bool enabled(log::Level) const override { return true; }
    void log(const log::Record& record) override;
    void flush() override {}

    std::vector<std::string> lines() const;
    //! Lines whose message contains `needle`.
    std::vector<std::string> matching(std::string_view needle) const;
    void clear();
    //! Called (outside the lock) after each record is kept.
    void on_record(std::function<void(const std::string&)> hook);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::function<void(const std::string&)> hook_;
};

//! A fake sidecar process (see fakes/fake_sidecar.cpp), killed with its
//! children when the object goes.
class FakeSidecar {
public:
    enum class Origin {
        Ours,     //!< started through platform::spawn, so the shell knows it
        Foreign,  //!< started behind the shell's back
    };

    static FakeSidecar start(std::vector<std::string> args, Origin origin = Origin::Ours,
                             std::filesystem::path program = CORVANE_FAKE_SIDECAR);
    FakeSidecar(FakeSidecar&&) = default;
    ~FakeSidecar();

    platform::Pid pid() const { return pid_; }
    std::uint16_t port(std::size_t i = 0) const { return ports_.at(i); }
    const std::vector<platform::Pid>& child_pids() const { return child_pids_; }
    std::uint16_t child_port(std::size_t i = 0) const { return child_ports_.at(i); }

private:
    FakeSidecar() = default;
    std::optional<platform::Child> child_;
    int foreign_pid_ = -1;
    platform::Pid pid_ = 0;
    std::vector<std::uint16_t> ports_;
    std::vector<platform::Pid> child_pids_;
    std::vector<std::uint16_t> child_ports_;
    std::vector<platform::ProcessRef> refs_;
};

//! Polls `check` until it holds (true) or `timeout` has passed (false).
bool within(std::chrono::milliseconds timeout, const std::function<bool()>& check);

//! True once `pid` has ended (or is a zombie) within `timeout`.
bool ends_within(platform::Pid pid, std::chrono::milliseconds timeout);
bool is_alive(platform::Pid pid);

//! True once no process is `ref` any more, not even a zombie, within `timeout`.
bool reaped_within(const platform::ProcessRef& ref, std::chrono::milliseconds timeout);

//! A new empty folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

//! Sets an environment variable for the life of the object (unset when `value` is none).
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

//! A port held by a listening socket of this process until release().
class HeldPort {
public:
    //! 127.0.0.1 on a port the system picks.
    HeldPort();
    //! `port` on the wildcard address of `family` (AF_INET, or AF_INET6 dual
    //! stack), bound as servers bind (SO_REUSEADDR).
    HeldPort(int family, std::uint16_t port);
    ~HeldPort() { release(); }
    std::uint16_t port() const { return port_; }
    void release();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

//! Sockets whose local port is `port` in state TIME_WAIT, IPv4 and IPv6.
std::size_t time_wait_sockets(std::uint16_t port);

//! One GET to a "Connection: close" server on loopback `port`, closed only
//! after the server has closed its side: the server's end of the exchange is
//! then left in TIME_WAIT, whatever the timing. False when the exchange failed.
bool exchange_closed_by_server(std::uint16_t port);

}  // namespace corvane::testing
