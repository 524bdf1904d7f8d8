/*
 * Records what commands send out so that tests can read it back, and carries a call's answer to
 * the waiting test. Events and tray updates are appended under one mutex, and readers get copies.
 * An answer passes from the responder through a shared promise to the slot's future, which yields
 * it once, to wait() or to a wait_for() that finds it ready.
 */
#include "fake_app_context.hpp"

#include <gtest/gtest.h>

#include "quenza-model/json/writer.hpp"

namespace corvane::testing {

void FakeAppContext::emit(std::string_view event, const quenza::json::Value& payload) { emit_to("*", event, payload); }

void FakeAppContext::emit_to(std::string_view window, std::string_view event, const quenza::json::Value& payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(window), std::string(event) + " " + quenza::json::to_compact(payload));
}

std::vector<std::string> FakeAppContext::events() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [window, text] : events_) out.push_back(window + " " + text);
    return out;
}

void FakeAppContext::update_tray_status(std::string_view status, bool healthy) {
    std::lock_guard lock(mutex_);
    tray_.push_back({std::string(status), healthy});
}

std::vector<FakeAppContext::TrayUpdate> FakeAppContext::tray_updates() const {
    std::lock_guard lock(mutex_);
    return tray_;
}

ipc::Responder AnswerSlot::responder() {
    return [shared = shared_](ipc::Answer answer) {
        std::lock_guard lock(shared->mutex);
        // Counted before the promise is touched, because a second set_value() would throw inside
        // the responder instead of failing the test with a clear message.
        if (++shared->answers > 1) {
            ADD_FAILURE() << "a call was answered more than once";
            return;
        }
        shared->promise.set_value(std::move(answer));
    };
}

ipc::Answer AnswerSlot::wait() { return future_.get(); }

std::optional<ipc::Answer> AnswerSlot::wait_for(std::chrono::milliseconds bound) {
    if (future_.wait_for(bound) != std::future_status::ready) return std::nullopt;
    return future_.get();
}

bool AnswerSlot::ready() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

}  // namespace corvane::testing
