#pragma once
// The credential store: the backend in use and the file store's cache, and
// the six operations behind the page's secret commands. Every operation
// blocks (files, the Secret Service): run it on the blocking pool. Log target
// corvane_studio_lib::keychain; no log line and no error text carries a
// secret value.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "corvane-credentials/keyring.hpp"
#include "corvane-credentials/sealing.hpp"
#include "corvane-credentials/secret.hpp"
#include "quenza-model/result.hpp"

namespace corvane::credentials {

enum class CredentialBackend : std::uint8_t { File, Keychain };

//! "file" / "keychain": the word in credential-backend.json and in answers.
std::string_view backend_word(CredentialBackend backend) noexcept;
//! The backend a word names: exactly "keychain" or "file"; none for any other text.
std::optional<CredentialBackend> parse_backend_word(std::string_view word) noexcept;
//! "Unknown backend: {}" with the word: the error for a word that names no backend.
std::string unknown_backend_text(std::string_view word);
//! "File" / "Keychain": the name in log lines.
std::string_view backend_log_name(CredentialBackend backend) noexcept;

//! The backend named by credential-backend.json: the file backend unless the
//! file holds exactly the JSON string "file" or "keychain" (white space around
//! it allowed). Nothing is logged, nothing rewritten.
CredentialBackend read_backend_file(const std::filesystem::path& path);

//! The file store's member name of (service, key): "{service}::{key}".
std::string entry_key(std::string_view service, std::string_view key);

//! The consolidated keychain entry that migrate_keychain_to_file moves.
inline constexpr std::string_view kConsolidatedService = "com.corvane.studio";
inline constexpr std::string_view kConsolidatedKey = "secrets";

//! One member of credentials.json as read: the plain value, or, when it
//! cannot be unprotected with this user's keys, its stored text, kept as it
//! is on every write.
struct StoredValue {
    std::optional<Secret> plain;
    std::string sealed;  //!< only when `plain` is none

    static StoredValue of(Secret value) { return StoredValue{std::move(value), {}}; }
};
using CredentialMap = std::map<std::string, StoredValue>;

class CredentialState {
public:
    //! `corvane_dir` holds credentials.json, credential-backend.json and
    //! credential.key; the backend is read from it now.
    CredentialState(std::filesystem::path corvane_dir, std::shared_ptr<Keyring> keyring);

    const std::filesystem::path& folder() const noexcept { return folder_; }
    std::filesystem::path credentials_path() const { return folder_ / "credentials.json"; }
    std::filesystem::path backend_path() const { return folder_ / "credential-backend.json"; }
    std::filesystem::path key_path() const { return folder_ / "credential.key"; }

    CredentialBackend backend() const;

    quenza::Result<void, std::string> store_secret(std::string_view service, std::string_view key, const Secret& value);
    //! The secret, none when there is none.
    quenza::Result<std::optional<Secret>, std::string> get_secret(std::string_view service, std::string_view key);
    quenza::Result<void, std::string> delete_secret(std::string_view service, std::string_view key);
    quenza::Result<void, std::string> set_credential_backend(std::string_view requested);
    //! The number of secrets moved.
    quenza::Result<std::uint64_t, std::string> migrate_keychain_to_file();

    //! The file store (from the cache once a read succeeded).
    quenza::Result<CredentialMap, std::string> read_credentials();
    //! Writes the file store, each value protected; the cache follows on success.
    quenza::Result<void, std::string> write_credentials(const CredentialMap& map);
    quenza::Result<void, std::string> save_credential_backend(CredentialBackend backend);

private:
    void set_backend(CredentialBackend backend);

    std::filesystem::path folder_;
    std::shared_ptr<Keyring> keyring_;
    FileKeys keys_;

    mutable std::mutex backend_mutex_;
    CredentialBackend backend_;
    std::mutex cache_mutex_;
    std::optional<CredentialMap> cache_;
    std::mutex store_mutex_;  // serializes the changes of the file store
};

//! The process's store, created on first use over ~/.corvane and the
//! session's Secret Service. Kept alive by the returned pointer while a
//! command uses it.
std::shared_ptr<CredentialState> shared_credential_state();
CredentialState& credential_state();

//! Replaces the process's store (tests); null goes back to the default made
//! on next use. Answers the one it replaced.
std::shared_ptr<CredentialState> install_credential_state(std::shared_ptr<CredentialState> state);

}  // namespace corvane::credentials
