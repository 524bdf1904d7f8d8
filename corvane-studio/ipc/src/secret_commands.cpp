#include "corvane-ipc/secret_commands.hpp"

#include <memory>
#include <string>

#include "corvane-credentials/credential_state.hpp"
#include "corvane-credentials/secret.hpp"

namespace corvane::ipc::commands {
namespace {

namespace cr = corvane::credentials;

Answer done(quenza::Result<void, std::string> result) {
    if (!result) return quenza::make_err(std::move(result).error());
    return quenza::json::Value::null();
}

}  // namespace

Task<Answer> store_secret(CommandEnv env, Args args) {
    auto work = [state = cr::shared_credential_state(), service = args.text(0), key = args.text(1),
                 value = cr::Secret(args.text(2))] { return done(state->store_secret(service, key, value)); };
    co_return co_await spawn_blocking(env.app->runtime(), std::move(work));
}

Task<Answer> get_secret(CommandEnv env, Args args) {
    auto work = [state = cr::shared_credential_state(), service = args.text(0), key = args.text(1)]() -> Answer {
        auto found = state->get_secret(service, key);
        if (!found) return quenza::make_err(std::move(found).error());
        if (!found.value()) return quenza::json::Value::null();
        return quenza::json::Value::string(found.value()->view());
    };
    co_return co_await spawn_blocking(env.app->runtime(), std::move(work));
}

Task<Answer> delete_secret(CommandEnv env, Args args) {
    auto work = [state = cr::shared_credential_state(), service = args.text(0), key = args.text(1)] {
        return done(state->delete_secret(service, key));
    };
    co_return co_await spawn_blocking(env.app->runtime(), std::move(work));
}

Task<Answer> get_credential_backend(CommandEnv, Args) {
    co_return quenza::json::Value::string(cr::backend_word(cr::credential_state().backend()));
}

Task<Answer> set_credential_backend(CommandEnv env, Args args) {
    auto work = [state = cr::shared_credential_state(), backend = args.text(0)] {
        return done(state->set_credential_backend(backend));
    };
    co_return co_await spawn_blocking(env.app->runtime(), std::move(work));
}

Task<Answer> migrate_keychain_to_file(CommandEnv env, Args) {
    auto work = [state = cr::shared_credential_state()]() -> Answer {
        auto moved = state->migrate_keychain_to_file();
        if (!moved) return quenza::make_err(std::move(moved).error());
        return quenza::json::Value::u64(moved.value());
    };
    co_return co_await spawn_blocking(env.app->runtime(), std::move(work));
}

}  // namespace corvane::ipc::commands
