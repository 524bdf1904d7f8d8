#pragma once
// Protection of the values in credentials.json. Linux has no per-user data
// protection service, so each value is sealed with libsodium's secretbox
// (XSalsa20-Poly1305) under a 32-byte key of the user's, with a fresh random
// nonce per value, and written as "corvane-sealed:v1:" followed by the Base64
// of nonce and ciphertext. The key lives in the Secret Service when one
// answers, else in credential.key (mode 0600) beside credentials.json.

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane-credentials/keyring.hpp"
#include "corvane-credentials/secret.hpp"
#include "quenza-model/result.hpp"

namespace corvane::credentials {

inline constexpr std::string_view kSealedPrefix = "corvane-sealed:v1:";
inline constexpr std::size_t kSealingKeyBytes = 32;

//! A sealing key, wiped when it goes.
class SealingKey {
public:
    SealingKey();                                 //!< a fresh random key
    explicit SealingKey(std::string_view bytes);  //!< exactly kSealingKeyBytes bytes
    ~SealingKey();
    SealingKey(const SealingKey&) = delete;
    SealingKey& operator=(const SealingKey&) = delete;

    const unsigned char* data() const noexcept { return bytes_.data(); }
    std::string_view view() const noexcept { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

private:
    std::array<unsigned char, kSealingKeyBytes> bytes_{};
};

bool is_sealed(std::string_view stored) noexcept;

//! The stored form of `plain`: prefix, then Base64 of nonce and ciphertext.
std::string seal(const SealingKey& key, std::string_view plain);

//! The plain value, or none when `stored` is not sealed by `key` or is damaged.
std::optional<Secret> unseal(const SealingKey& key, std::string_view stored);

//! The file store's keys: found once, created when there is none.
class FileKeys {
public:
    FileKeys(std::filesystem::path key_file, std::shared_ptr<Keyring> keyring);

    //! The key new values are sealed with; created on first need (in the
    //! Secret Service when it answers, else in the key file).
    quenza::Result<std::shared_ptr<const SealingKey>, std::string> sealing_key();
    //! Every key that may open a stored value: the sealing key first, then
    //! the other place's key when both places hold one.
    quenza::Result<std::vector<std::shared_ptr<const SealingKey>>, std::string> opening_keys();

    //! The Secret Service item that holds the key for this folder.
    KeyringItem keyring_item() const;

private:
    quenza::Result<void, std::string> load_locked();

    std::mutex mutex_;
    std::filesystem::path key_file_;
    std::shared_ptr<Keyring> keyring_;
    bool loaded_ = false;
    std::shared_ptr<const SealingKey> keyring_key_;
    std::shared_ptr<const SealingKey> file_key_;
};

}  // namespace corvane::credentials
