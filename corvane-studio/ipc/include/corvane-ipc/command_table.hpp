#pragma once
// The shell's own commands: one row per command with its name, where it runs,
// its arguments and its body. The dispatcher runs calls by this table and the
// capability check admits exactly its names; adding a command is adding a row.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "corvane-core/runtime/runtime.hpp"
#include "corvane-core/app/app_context.hpp"
#include "corvane-ipc/args.hpp"
#include "corvane-ipc/call.hpp"

namespace corvane::ipc {

//! What a command body reaches: the running application, the shell log, and
//! the document that made the call (what it opens is that document's).
struct CommandEnv {
    AppContext* app = nullptr;
    std::function<std::filesystem::path()> log_path;
    std::uint64_t document = 0;
};

enum class Runs : std::uint8_t {
    Inline,  //!< to its end on the thread that delivered the call, answered before invoke returns
    Task,    //!< as a task on the application's runtime; answered when the task ends
    Async,   //!< started on the thread that delivered the call; answers later, from any thread
};

using InlineBody = Answer (*)(const CommandEnv& env, const Args& args);
using TaskBody = Task<Answer> (*)(CommandEnv env, Args args);
//! Must call `respond` exactly once, now or later.
using AsyncBody = void (*)(const CommandEnv& env, const Args& args, Responder respond);

struct Command {
    std::string_view name;
    Runs runs;
    std::span<const Param> params;
    InlineBody inline_body = nullptr;  //!< Runs::Inline
    TaskBody task_body = nullptr;      //!< Runs::Task
    AsyncBody async_body = nullptr;    //!< Runs::Async
};

constexpr Command inline_command(std::string_view name, std::span<const Param> params, InlineBody body) {
    return Command{name, Runs::Inline, params, body, nullptr};
}
constexpr Command task_command(std::string_view name, std::span<const Param> params, TaskBody body) {
    return Command{name, Runs::Task, params, nullptr, body};
}
constexpr Command async_command(std::string_view name, std::span<const Param> params, AsyncBody body) {
    return Command{name, Runs::Async, params, nullptr, nullptr, body};
}

//! Every command of the shell.
std::span<const Command> command_table();

//! The row whose name equals `name` exactly (case-sensitive, whole name), or null.
const Command* find_command(std::string_view name);

}  // namespace corvane::ipc
