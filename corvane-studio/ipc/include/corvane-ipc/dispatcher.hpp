#pragma once
// The page's calls into the shell: each call is checked against the
// capability, then run by the command table. Framework services that pass the
// check are not served yet and answer so.
//
// The dispatcher keeps no state of its own; invoke may be called from any
// thread, also concurrently. The tasks it starts hold the AppContext (and a
// copy of the log-path source), not the dispatcher: the AppContext and its
// runtime must outlive them, the dispatcher need not.

#include <filesystem>
#include <functional>

#include "corvane-core/app/app_context.hpp"
#include "corvane-ipc/call.hpp"
#include "corvane-ipc/capability.hpp"
#include "corvane-ipc/page_resources.hpp"

namespace corvane::ipc {

class Dispatcher {
public:
    using LogPath = std::function<std::filesystem::path()>;

    //! `log_path` names the shell log that get_shell_logs reads
    //! (corvane::log::log_file_path when left empty).
    Dispatcher(AppContext& app, Capability capability, LogPath log_path = {});

    //! Answers `call` of `document` (page_resources.hpp) through `respond`,
    //! exactly once: refusals, unknown names, argument errors and inline
    //! commands before invoke returns; task commands later, from a worker
    //! thread of the application's runtime.
    void invoke(Call call, DocumentId document, Responder respond) const;
    //! The same for a call of the current document (a caller that is not a
    //! window's page, such as a test).
    void invoke(Call call, Responder respond) const;

    const Capability& capability() const noexcept { return capability_; }

private:
    AppContext& app_;
    Capability capability_;
    LogPath log_path_;
};

}  // namespace corvane::ipc
