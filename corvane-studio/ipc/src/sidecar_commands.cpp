/*
 * Each coroutine forwards a page command to the function of the same name in corvane::sidecars,
 * handing it the application from the environment and ignoring the page's arguments. Start, stop
 * and status calls get a task back and await it, so its answer becomes the command's own. The two
 * URL getters have their answer at once and await nothing. No state is kept here between calls.
 */
#include "corvane-ipc/sidecar_commands.hpp"

#include "corvane-sidecars/commands.hpp"

namespace corvane::ipc::commands {

namespace sc = corvane::sidecars;

Task<Answer> cmd_start_quenza(CommandEnv env, Args) {
    // env is a by-value parameter, so the coroutine frame holds its own copy until the awaited
    // task has finished.
    auto task = sc::cmd_start_quenza(*env.app);
    co_return co_await std::move(task);
}
Task<Answer> cmd_stop_quenza(CommandEnv env, Args) {
    auto task = sc::cmd_stop_quenza(*env.app);
    co_return co_await std::move(task);
}
Task<Answer> cmd_get_quenza_status(CommandEnv env, Args) {
    auto task = sc::cmd_get_quenza_status(*env.app);
    co_return co_await std::move(task);
}
// co_return alone makes this a coroutine, which wraps the ready answer in the Task the other
// commands return.
Task<Answer> cmd_get_quenza_api_url(CommandEnv env, Args) { co_return sc::cmd_get_quenza_api_url(*env.app); }

Task<Answer> cmd_start_velmora(CommandEnv env, Args) {
    auto task = sc::cmd_start_velmora(*env.app);
    co_return co_await std::move(task);
}
Task<Answer> cmd_stop_velmora(CommandEnv env, Args) {
    auto task = sc::cmd_stop_velmora(*env.app);
    co_return co_await std::move(task);
}
Task<Answer> cmd_get_velmora_status(CommandEnv env, Args) {
    auto task = sc::cmd_get_velmora_status(*env.app);
    co_return co_await std::move(task);
}
Task<Answer> cmd_get_velmora_api_url(CommandEnv env, Args) { co_return sc::cmd_get_velmora_api_url(*env.app); }

Task<Answer> cmd_start_opencode(CommandEnv env, Args) {
    auto task = sc::cmd_start_opencode(*env.app);
    co_return co_await std::move(task);
}
Task<Answer> cmd_stop_opencode(CommandEnv env, Args) {
    auto task = sc::cmd_stop_opencode(*env.app);
    co_return co_await std::move(task);
}
Task<Answer> cmd_get_opencode_status(CommandEnv env, Args) {
    auto task = sc::cmd_get_opencode_status(*env.app);
    co_return co_await std::move(task);
}

}  // namespace corvane::ipc::commands
