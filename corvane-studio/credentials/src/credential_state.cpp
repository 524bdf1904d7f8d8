/*
 * Keeps secrets by service and key, either in the system keyring or in a file whose values are
 * sealed, and remembers which of the two is in use. File operations load the whole map, change a
 * copy and write it all back, with a cache in front of the file. Three mutexes split the work:
 * store_mutex_ covers a whole read, change and write, while backend_mutex_ and cache_mutex_ guard
 * single fields for a moment. The end of the file holds the shared instance for the process.
 */
#include "corvane-credentials/credential_state.hpp"

#include <sys/stat.h>

#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvane-core/log/log.hpp"
#include "corvane-core/platform/home_dir.hpp"
#include "corvane-credentials/file_io.hpp"
#include "corvane-credentials/keychain.hpp"
#include "quenza-model/ascii.hpp"
#include "quenza-model/utf8.hpp"

namespace corvane::credentials {
namespace {

using corvane::log::target::kKeychain;
namespace fs = std::filesystem;

std::string unreadable_text(std::string_view entry) {
    return fmt::format(
        "The stored secret {} cannot be unprotected: it was protected with another key (a file copied from another "
        "user or machine, or a lost key). Store it again to replace it.",
        entry);
}

}  // namespace

std::string_view backend_word(CredentialBackend backend) noexcept {
    return backend == CredentialBackend::Keychain ? "keychain" : "file";
}

std::optional<CredentialBackend> parse_backend_word(std::string_view word) noexcept {
    if (word == "keychain") return CredentialBackend::Keychain;
    if (word == "file") return CredentialBackend::File;
    return std::nullopt;
}

std::string unknown_backend_text(std::string_view word) { return fmt::format("Unknown backend: {}", word); }

std::string_view backend_log_name(CredentialBackend backend) noexcept {
    return backend == CredentialBackend::Keychain ? "Keychain" : "File";
}

// The quotes belong to the stored word, because save_credential_backend writes a JSON string. A
// file that cannot be read, or that holds any other text, selects the file backend.
CredentialBackend read_backend_file(const fs::path& path) {
    auto text = read_whole_file(path);
    if (!text) return CredentialBackend::File;
    const std::string_view word = quenza::ascii::trim(text.value());
    if (word == "\"keychain\"") return CredentialBackend::Keychain;
    return CredentialBackend::File;
}

// Service "app" and key "token" give "app::token". set_credential_backend splits at the first
// "::", so a key may contain that mark but a service must not: "a::b::c" comes apart as "a" and
// "b::c".
std::string entry_key(std::string_view service, std::string_view key) { return fmt::format("{}::{}", service, key); }

// Members are initialised in the order of their declaration, so folder_ must be declared before
// keys_ and backend_, and keyring_ before keys_, whose initialisers read them.
CredentialState::CredentialState(fs::path corvane_dir, std::shared_ptr<Keyring> keyring)
    : folder_(std::move(corvane_dir)),
      keyring_(std::move(keyring)),
      keys_(folder_ / "credential.key", keyring_),
      backend_(read_backend_file(folder_ / "credential-backend.json")) {}

CredentialBackend CredentialState::backend() const {
    std::lock_guard lock(backend_mutex_);
    return backend_;
}

void CredentialState::set_backend(CredentialBackend backend) {
    std::lock_guard lock(backend_mutex_);
    backend_ = backend;
}

// Returns a copy of the map, so callers can change or move out of it without touching the cache.
// File errors are not cached; the next call tries the file again. The cache lock is not held while
// the file is read and unsealed.
quenza::Result<CredentialMap, std::string> CredentialState::read_credentials() {
    {
        std::lock_guard lock(cache_mutex_);
        if (cache_) return *cache_;
    }
    CredentialMap map;
    const fs::path path = credentials_path();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        auto read = read_whole_file(path);
        if (read && !quenza::utf8::is_valid(read.value())) {
            wipe(read.value());
            read = quenza::make_err(std::string("stream did not contain valid UTF-8"));
        }
        if (!read) {
            log::error(kKeychain, "Failed to read credentials file: {}", read.error());
            return quenza::make_err(std::move(read).error());
        }
        std::string text = std::move(read).value();
        // A file with nothing but white space counts as an empty map rather than a parse error.
        if (!quenza::ascii::trim(text).empty()) {
            auto members = parse_string_object(text);
            wipe(text);
            if (!members) {
                log::error(kKeychain, "Failed to parse credentials file: {}", members.error());
                return quenza::make_err(std::move(members).error());
            }
            // Filled at the first sealed value, so a file without sealed values does not ask for
            // keys. A failed load is stored as an empty list, which keeps it from being repeated
            // for each further value.
            std::optional<std::vector<std::shared_ptr<const SealingKey>>> keys;
            for (auto& [name, value] : members.value()) {
                if (!is_sealed(value.view())) {
                    // An unsealed value is accepted as it is. It gets sealed the next time
                    // write_credentials writes the map.
                    map[name] = StoredValue::of(std::move(value));
                    continue;
                }
                if (!keys) {
                    auto opening = keys_.opening_keys();
                    if (!opening) log::warn(kKeychain, "Cannot load the credential key: {}", opening.error());
                    keys = opening ? std::move(opening).value() : std::vector<std::shared_ptr<const SealingKey>>{};
                }
                std::optional<Secret> plain;
                // The value may have been sealed with any of the opening keys, so they are tried
                // in turn until one fits.
                for (const auto& key : *keys) {
                    if ((plain = unseal(*key, value.view()))) break;
                }
                if (plain) {
                    map[name] = StoredValue::of(std::move(*plain));
                } else {
                    log::warn(kKeychain, "Stored secret {} cannot be unprotected; it is kept as it is", name);
                    // The sealed text is kept without a plain value. write_credentials then puts
                    // the same text back, so saving another secret does not lose this one, and
                    // get_secret can report it as unreadable.
                    map[name] = StoredValue{std::nullopt, std::string(value.view())};
                }
            }
        }
        wipe(text);
    }
    std::lock_guard lock(cache_mutex_);
    // A write that finished meanwhile is newer than what was read here.
    if (!cache_) cache_ = std::move(map);
    return *cache_;
}

// Callers hold store_mutex_ from their read up to this write. Each readable value is sealed again
// with the current sealing key.
quenza::Result<void, std::string> CredentialState::write_credentials(const CredentialMap& map) {
    if (auto made = create_private_dirs(folder_); !made) return made;
    auto key = keys_.sealing_key();
    if (!key) return quenza::make_err(fmt::format("Cannot protect the stored secrets: {}", key.error()));
    std::vector<std::pair<std::string, std::string>> members;
    members.reserve(map.size());
    for (const auto& [name, value] : map) {
        members.emplace_back(name, value.plain ? seal(*key.value(), value.plain->view()) : value.sealed);
    }
    if (auto written = atomic_write(credentials_path(), format_string_object(members)); !written) return written;
    // The cache changes after the file has been replaced, so a failed write leaves it with its
    // earlier content.
    std::lock_guard lock(cache_mutex_);
    cache_ = map;
    return {};
}

quenza::Result<void, std::string> CredentialState::save_credential_backend(CredentialBackend backend) {
    if (auto made = create_private_dirs(folder_); !made) return made;
    return atomic_write(backend_path(), backend == CredentialBackend::Keychain ? "\"keychain\"" : "\"file\"");
}

quenza::Result<void, std::string> CredentialState::store_secret(std::string_view service, std::string_view key,
                                                                const Secret& value) {
    const CredentialBackend backend = this->backend();
    log::info(kKeychain, "Storing secret for key: {} (backend: {})", key, backend_log_name(backend));
    if (backend == CredentialBackend::Keychain) return keychain_set_secret(*keyring_, service, key, value);
    // The lock spans the read and the write. Without it two stores could start from the same map,
    // and the later write would drop the entry added by the earlier one.
    std::lock_guard store(store_mutex_);
    auto map = read_credentials();
    if (!map) return quenza::make_err(std::move(map).error());
    map.value()[entry_key(service, key)] = StoredValue::of(value);
    return write_credentials(map.value());
}

quenza::Result<std::optional<Secret>, std::string> CredentialState::get_secret(std::string_view service,
                                                                               std::string_view key) {
    if (backend() == CredentialBackend::Keychain) return keychain_get_secret(*keyring_, service, key);
    auto map = read_credentials();
    if (!map) return quenza::make_err(std::move(map).error());
    const std::string name = entry_key(service, key);
    auto found = map.value().find(name);
    if (found == map.value().end()) return std::optional<Secret>{};
    // An entry that exists but could not be unsealed is an error, so the caller does not mistake
    // it for a secret that was never stored.
    if (!found->second.plain) return quenza::make_err(unreadable_text(name));
    // The move empties the local copy of the map, not the cache.
    return std::optional<Secret>(std::move(found->second.plain));
}

quenza::Result<void, std::string> CredentialState::delete_secret(std::string_view service, std::string_view key) {
    if (backend() == CredentialBackend::Keychain) return keychain_delete_secret(*keyring_, service, key);
    std::lock_guard store(store_mutex_);
    auto map = read_credentials();
    if (!map) return quenza::make_err(std::move(map).error());
    // Erasing a name that is not there changes nothing in the map; the file is still rewritten and
    // the call succeeds.
    map.value().erase(entry_key(service, key));
    return write_credentials(map.value());
}

// Moving from file to keychain copies the entries first, so get_secret goes on reading the file
// until the switch. The file keeps its entries afterwards. The other direction copies nothing
// here.
quenza::Result<void, std::string> CredentialState::set_credential_backend(std::string_view requested) {
    const auto parsed = parse_backend_word(requested);
    if (!parsed) return quenza::make_err(unknown_backend_text(requested));
    const CredentialBackend wanted = *parsed;

    const CredentialBackend current = backend();
    if (current == wanted) return {};
    log::info(kKeychain, "Switching credential backend from {} to {}", backend_log_name(current),
              backend_log_name(wanted));
    if (current == CredentialBackend::Keychain) {
        log::info(kKeychain, "Use migrate_keychain_to_file to move keychain entries to file");
    } else {
        auto map = read_credentials();
        if (!map) return quenza::make_err(std::move(map).error());
        for (const auto& [name, value] : map.value()) {
            const auto split = name.find("::");
            if (split == std::string::npos) continue;
            const std::string_view service = std::string_view(name).substr(0, split);
            const std::string_view key = std::string_view(name).substr(split + 2);
            auto copied = value.plain ? keychain_set_secret(*keyring_, service, key, *value.plain)
                                      : quenza::Result<void, std::string>(quenza::make_err(unreadable_text(name)));
            // One entry that fails is logged and the loop goes on with the next.
            if (!copied) log::warn(kKeychain, "Failed to migrate {} to keychain: {}", key, copied.error());
        }
        log::info(kKeychain, "Migrated {} credentials to keychain", map.value().size());
    }
    set_backend(wanted);
    return save_credential_backend(wanted);
}

// Copies one keychain entry, itself a JSON object of secrets, into the file as a single value and
// returns how many distinct names it holds. The keychain entry is left in place.
quenza::Result<std::uint64_t, std::string> CredentialState::migrate_keychain_to_file() {
    const std::string consolidated = entry_key(kConsolidatedService, kConsolidatedKey);
    auto map = read_credentials();
    if (!map) return quenza::make_err(std::move(map).error());
    // The entry's presence in the file marks an earlier run. The backend may still be the
    // keychain, so that is put right before 0 is returned.
    if (map.value().count(consolidated) != 0) {
        if (backend() == CredentialBackend::Keychain) {
            set_backend(CredentialBackend::File);
            if (auto saved = save_credential_backend(CredentialBackend::File); !saved) {
                return quenza::make_err(std::move(saved).error());
            }
            log::info(kKeychain, "Switched to file backend after migration check");
        }
        log::info(kKeychain, "Keychain secrets already migrated to file");
        return std::uint64_t{0};
    }
    auto entry = keychain_get_secret(*keyring_, kConsolidatedService, kConsolidatedKey);
    if (!entry) return quenza::make_err(std::move(entry).error());
    if (!entry.value()) {
        log::info(kKeychain, "No consolidated keychain entry found, nothing to migrate");
        return std::uint64_t{0};
    }
    std::uint64_t count = 0;
    {
        auto members = parse_string_object(entry.value()->view());
        if (!members) return quenza::make_err(fmt::format("Failed to parse keychain secrets: {}", members.error()));
        // Parsing serves to check the text and count its names. A set counts a repeated name once,
        // so {"a":"1","a":"2"} gives 1. Its views point into members and must not outlive this
        // block.
        std::set<std::string_view> names;
        for (const auto& member : members.value()) names.insert(member.first);
        count = names.size();
    }
    if (count == 0) {
        log::info(kKeychain, "No keychain secrets to migrate");
        return std::uint64_t{0};
    }
    {
        std::lock_guard store(store_mutex_);
        // Read again under the lock, because another store may have changed the map since the
        // check at the top.
        auto current = read_credentials();
        if (!current) return quenza::make_err(std::move(current).error());
        current.value()[consolidated] = StoredValue::of(std::move(*entry.value()));
        if (auto written = write_credentials(current.value()); !written) {
            return quenza::make_err(std::move(written).error());
        }
    }
    // The switch waits until the secrets are in the file, so a failed write leaves the backend as
    // it was.
    set_backend(CredentialBackend::File);
    if (auto saved = save_credential_backend(CredentialBackend::File); !saved) {
        return quenza::make_err(std::move(saved).error());
    }
    log::info(kKeychain, "Migrated {} keychain entries to file, switched to file backend", count);
    return count;
}

namespace {
std::mutex g_state_mutex;
std::shared_ptr<CredentialState> g_state;
}  // namespace

// Builds the state at first use. Holding the mutex while building keeps two threads from making
// one each.
std::shared_ptr<CredentialState> shared_credential_state() {
    std::lock_guard lock(g_state_mutex);
    if (!g_state) g_state = std::make_shared<CredentialState>(platform::corvane_dir(), secret_service_keyring());
    return g_state;
}

// The reference does not keep the state alive. Code that may overlap with install_credential_state
// should hold the shared pointer instead.
CredentialState& credential_state() { return *shared_credential_state(); }

// Returns the state that was installed before, which may be null. Installing null makes the next
// shared_credential_state call build a new default one.
std::shared_ptr<CredentialState> install_credential_state(std::shared_ptr<CredentialState> state) {
    std::lock_guard lock(g_state_mutex);
    std::swap(g_state, state);
    return state;
}

}  // namespace corvane::credentials
