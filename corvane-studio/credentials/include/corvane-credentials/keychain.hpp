#pragma once
// The keychain backend: one Secret Service item per secret, found by the
// attributes service and key and labelled "{key}.{service}". The limits of
// the Windows Credential Manager are kept, with their texts, so the page sees
// the same answers on every platform. Blocking.

#include <optional>
#include <string>
#include <string_view>

#include "corvane-credentials/keyring.hpp"
#include "corvane-credentials/secret.hpp"
#include "quenza-model/result.hpp"

namespace corvane::credentials {

inline constexpr std::size_t kMaxUserBytes = 513;
inline constexpr std::size_t kMaxTargetBytes = 32767;
inline constexpr std::size_t kMaxSecretUtf16Bytes = 2560;

//! "{key}.{service}".
std::string target_name(std::string_view service, std::string_view key);

//! "Attribute '{}' is longer than platform limit of {} chars".
std::string too_long_text(std::string_view attribute, std::size_t limit);

//! The length text when the key or the target name is too long, else none.
std::optional<std::string> check_entry_limits(std::string_view service, std::string_view key);

//! Bytes of `text` (UTF-8) once encoded as UTF-16.
std::size_t utf16_bytes(std::string_view text) noexcept;

//! The keyring item of (service, key).
KeyringItem keychain_item(std::string_view service, std::string_view key);

quenza::Result<std::optional<Secret>, std::string> keychain_get_secret(Keyring& keyring, std::string_view service,
                                                                       std::string_view key);
quenza::Result<void, std::string> keychain_set_secret(Keyring& keyring, std::string_view service, std::string_view key,
                                                      const Secret& value);
//! A missing entry counts as deleted.
quenza::Result<void, std::string> keychain_delete_secret(Keyring& keyring, std::string_view service,
                                                         std::string_view key);

}  // namespace corvane::credentials
