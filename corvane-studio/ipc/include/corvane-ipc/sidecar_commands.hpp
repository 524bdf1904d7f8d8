#pragma once
// The page's commands for the on-demand sidecars (data generator, Velmora,
// OpenCode), as rows of the command table. The work is the sidecars
// library's; these only adapt it to the table's body signature.

#include "corvane-ipc/command_table.hpp"

namespace corvane::ipc::commands {

Task<Answer> cmd_start_quenza(CommandEnv env, Args args);
Task<Answer> cmd_stop_quenza(CommandEnv env, Args args);
Task<Answer> cmd_get_quenza_status(CommandEnv env, Args args);
Task<Answer> cmd_get_quenza_api_url(CommandEnv env, Args args);

Task<Answer> cmd_start_velmora(CommandEnv env, Args args);
Task<Answer> cmd_stop_velmora(CommandEnv env, Args args);
Task<Answer> cmd_get_velmora_status(CommandEnv env, Args args);
Task<Answer> cmd_get_velmora_api_url(CommandEnv env, Args args);

Task<Answer> cmd_start_opencode(CommandEnv env, Args args);
Task<Answer> cmd_stop_opencode(CommandEnv env, Args args);
Task<Answer> cmd_get_opencode_status(CommandEnv env, Args args);

}  // namespace corvane::ipc::commands
