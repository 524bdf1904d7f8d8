#pragma once
// What the three on-demand sidecars share: their status answer and the two
// stop operations.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane-core/app/app_context.hpp"
#include "corvane-core/app/managed_sidecar_state.hpp"
#include "corvane-core/runtime/runtime.hpp"
#include "quenza-model/json/value.hpp"
#include "quenza-model/result.hpp"

namespace corvane::sidecars {

//! A command's JSON result or its error text (what the dispatcher answers).
using CommandResult = quenza::Result<quenza::json::Value, std::string>;

struct ManagedSidecarStatus {
    bool running = false;
    std::optional<std::uint16_t> port;
    std::optional<std::string> version;
    std::optional<std::string> health;
    std::optional<std::string> error;
    bool managed = false;

    //! {"running","port","version","health","error","managed"}: always all six, absent values null.
    quenza::json::Value to_json() const;
    friend bool operator==(const ManagedSidecarStatus&, const ManagedSidecarStatus&) = default;
};

//! "http://127.0.0.1:{port}" of the recorded port, or JSON null.
quenza::json::Value api_url_of(const ManagedSidecarState& state);

//! Stops the process recorded in `state` when this shell started it (a
//! graceful stop within 5 s, then its port within 3 s); empties the state in
//! every case. Succeeds once nothing of the process's family is left; else
//! fails (and logs at warn) with "{name} could not be stopped: {processes}
//! still running", the processes as process::left_of gives them. Log target
//! corvane_studio_lib::sidecar_manager.
Task<quenza::Result<void, std::string>> stop_managed_process(AppContext& app, ManagedSidecarState& state,
                                                             std::string_view name);

//! Stops Velmora: the recorded process (ours only) and whatever sidecar or
//! process of ours listens on its port (`default_port` when none is recorded).
//! Its messages go to standard output. Fails as stop_managed_process does.
Task<quenza::Result<void, std::string>> stop_velmora(AppContext& app, std::uint16_t default_port = 8767);

}  // namespace corvane::sidecars
