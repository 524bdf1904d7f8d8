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

// The store's work (its lock, files, the Secret Service, which may wait for
// the user to type a password) runs one call at a time on a thread of its
// own: a call that waits holds that thread only, never the shared blocking
// pool, so that every other command keeps its answers. Never joined: a call
// stuck in the Secret Service must not hold up the exit (an answer that comes
// after the runtime's end is dropped).
asio::thread_pool& store_thread() {
    static auto* pool = new asio::thread_pool(1);
    return *pool;
}

}  // namespace

Task<Answer> store_secret(CommandEnv env, Args args) {
    auto work = [state = cr::shared_credential_state(), service = args.text(0), key = args.text(1),
                 value = cr::Secret(args.text(2))] { return done(state->store_secret(service, key, value)); };
    co_return co_await spawn_blocking_on(env.app->runtime(), store_thread(), std::move(work));
}

Task<Answer> get_secret(CommandEnv env, Args args) {
    auto work = [state = cr::shared_credential_state(), service = args.text(0), key = args.text(1)]() -> Answer {
        auto found = state->get_secret(service, key);
        if (!found) return quenza::make_err(std::move(found).error());
        if (!found.value()) return quenza::json::Value::null();
        return quenza::json::Value::string(found.value()->view());
    };
    co_return co_await spawn_blocking_on(env.app->runtime(), store_thread(), std::move(work));
}

Task<Answer> delete_secret(CommandEnv env, Args args) {
    auto work = [state = cr::shared_credential_state(), service = args.text(0), key = args.text(1)] {
        return done(state->delete_secret(service, key));
    };
    co_return co_await spawn_blocking_on(env.app->runtime(), store_thread(), std::move(work));
}

Task<Answer> get_credential_backend(CommandEnv, Args) {
    co_return quenza::json::Value::string(cr::backend_word(cr::credential_state().backend()));
}

Task<Answer> set_credential_backend(CommandEnv env, Args args) {
    // A word that names no backend fails at once, without waiting for the store.
    if (!cr::parse_backend_word(args.text(0))) {
        co_return quenza::make_err(cr::unknown_backend_text(args.text(0)));
    }
    auto work = [state = cr::shared_credential_state(), backend = args.text(0)] {
        return done(state->set_credential_backend(backend));
    };
    co_return co_await spawn_blocking_on(env.app->runtime(), store_thread(), std::move(work));
}

Task<Answer> migrate_keychain_to_file(CommandEnv env, Args) {
    auto work = [state = cr::shared_credential_state()]() -> Answer {
        auto moved = state->migrate_keychain_to_file();
        if (!moved) return quenza::make_err(std::move(moved).error());
        return quenza::json::Value::u64(moved.value());
    };
    co_return co_await spawn_blocking_on(env.app->runtime(), store_thread(), std::move(work));
}

}  // namespace corvane::ipc::commands
