#include "corvane-ipc/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

#include "corvane-core/log/file_logger.hpp"
#include "corvane-ipc/command_table.hpp"
#include "corvane-ipc/errors.hpp"
#include "corvane-ipc/page_resources.hpp"

namespace corvane::ipc {
namespace {

std::string failure_text(std::string_view command, const char* what) {
    return fmt::format("command {} failed: {}", command, what);
}

Answer run_inline(const Command& command, const CommandEnv& env, const quenza::json::Value& payload) {
    auto args = decode_args(command.name, command.params, payload);
    if (!args) return quenza::make_err(std::move(args).error());
    try {
        return command.inline_body(env, *args);
    } catch (const std::exception& e) {
        return quenza::make_err(failure_text(command.name, e.what()));
    }
}

void run_async(const Command& command, const CommandEnv& env, const quenza::json::Value& payload, Responder respond) {
    auto args = decode_args(command.name, command.params, payload);
    if (!args) return respond(quenza::make_err(std::move(args).error()));
    // A body that throws may or may not have answered already; the page gets
    // exactly one answer either way.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Responder once = [answered, respond](Answer answer) {
        if (!answered->exchange(true)) respond(std::move(answer));
    };
    try {
        command.async_body(env, *args, once);
    } catch (const std::exception& e) {
        once(quenza::make_err(failure_text(command.name, e.what())));
    }
}

// The arguments are decoded inside the task, so a refused call answers from
// the runtime like any other task call.
Task<void> run_task(const Command* command, CommandEnv env, quenza::json::Value payload, Responder respond) {
    auto args = decode_args(command->name, command->params, payload);
    if (!args) {
        respond(quenza::make_err(std::move(args).error()));
        co_return;
    }
    std::optional<Answer> answer;
    try {
        Task<Answer> body = command->task_body(env, std::move(args).value());
        answer.emplace(co_await std::move(body));
    } catch (const std::exception& e) {
        answer.emplace(quenza::make_err(failure_text(command->name, e.what())));
    }
    respond(std::move(*answer));
}

}  // namespace

Dispatcher::Dispatcher(AppContext& app, Capability capability, LogPath log_path)
    : app_(app), capability_(std::move(capability)), log_path_(log_path ? std::move(log_path) : log::log_file_path) {}

void Dispatcher::invoke(Call call, Responder respond) const {
    const DocumentId document = page_resources().current();
    invoke(std::move(call), document, std::move(respond));
}

void Dispatcher::invoke(Call call, DocumentId document, Responder respond) const {
    if (auto allowed = capability_.check(call); !allowed) {
        respond(quenza::make_err(std::move(allowed).error()));
        return;
    }
    const Command* command = find_command(call.command);
    if (command == nullptr) {
        if (call.command.starts_with(kServicePrefix)) respond(quenza::make_err(errors::not_available(call.command)));
        else respond(quenza::make_err(errors::command_not_found(call.command)));
        return;
    }
    CommandEnv env{&app_, log_path_, document};
    if (command->runs == Runs::Inline) {
        respond(run_inline(*command, env, call.args));
        return;
    }
    if (command->runs == Runs::Async) {
        run_async(*command, env, call.args, std::move(respond));
        return;
    }
    app_.runtime().spawn(run_task(command, std::move(env), std::move(call.args), std::move(respond)));
}

}  // namespace corvane::ipc
