#pragma once
// An AppContext for the tests: a real runtime and state, events and tray
// updates kept for inspection.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane-core/app/app_context.hpp"
#include "corvane-ipc/call.hpp"

namespace corvane::testing {

class FakeAppContext final : public ipc::AppContext {
public:
    struct TrayUpdate {
        std::string status;
        bool healthy;
        friend bool operator==(const TrayUpdate&, const TrayUpdate&) = default;
    };

    FakeAppContext() : runtime_(2, 2) {}

    Runtime& runtime() override { return runtime_; }
    AppState& app_state() override { return state_; }
    ManagedSidecars& managed_sidecars() override { return managed_; }
    void emit(std::string_view event, const quenza::json::Value& payload) override;
    void emit_to(std::string_view window_label, std::string_view event, const quenza::json::Value& payload) override;
    void update_tray_status(std::string_view status, bool healthy) override;
    Desktop* desktop() override { return desktop_; }
    void set_desktop(Desktop* desktop) { desktop_ = desktop; }

    std::vector<TrayUpdate> tray_updates() const;
    //! Events sent so far: "{window or *} {event} {payload as compact JSON}".
    std::vector<std::string> events() const;

private:
    Runtime runtime_;
    AppState state_;
    ManagedSidecars managed_;
    Desktop* desktop_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<TrayUpdate> tray_;
    std::vector<std::pair<std::string, std::string>> events_;
};

//! Collects the one answer of a call; wait() blocks until it came and fails
//! the test when a second answer arrives.
class AnswerSlot {
public:
    ipc::Responder responder();
    //! The answer (blocks until there is one).
    ipc::Answer wait();
    //! The answer, or none when it has not come within `bound`.
    std::optional<ipc::Answer> wait_for(std::chrono::milliseconds bound);
    //! Whether the answer came before this call (for inline commands).
    bool ready() const;

private:
    struct Shared {
        std::mutex mutex;
        int answers = 0;
        std::promise<ipc::Answer> promise;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::future<ipc::Answer> future_ = shared_->promise.get_future();
};

}  // namespace corvane::testing
