#pragma once
// The page's secret commands, as rows of the command table. The store is the
// credentials library's process-wide CredentialState; each command runs its
// blocking work (files, the Secret Service) on the store's own thread, one
// call after another, never on the runtime's blocking pool.

#include "corvane-ipc/command_table.hpp"

namespace corvane::ipc::commands {

//! "service", "key", "value" (texts); answers null.
Task<Answer> store_secret(CommandEnv env, Args args);
//! "service", "key"; answers the secret or null.
Task<Answer> get_secret(CommandEnv env, Args args);
//! "service", "key"; answers null, also when there was nothing to delete.
Task<Answer> delete_secret(CommandEnv env, Args args);
//! "keychain" or "file".
Task<Answer> get_credential_backend(CommandEnv env, Args args);
//! "backend": exactly "keychain" or "file"; answers null.
Task<Answer> set_credential_backend(CommandEnv env, Args args);
//! The number of secrets moved from the consolidated keychain entry.
Task<Answer> migrate_keychain_to_file(CommandEnv env, Args args);

}  // namespace corvane::ipc::commands
