/*
 * Checks secrets and their names against fixed size limits before handing them to a Keyring. Get,
 * set and delete build their item through the same function, so all three address the same entry.
 * A name over the limit is refused before the keyring is called.
 */
#include "corvane-credentials/keychain.hpp"
#include "quenza-model/utf8.hpp"

#include <fmt/format.h>

namespace corvane::credentials {
std::string target_name(std::string_view service, std::string_view key) { return fmt::format("{}.{}", key, service); }

std::string too_long_text(std::string_view attribute, std::size_t limit) {
    return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}

std::optional<std::string> check_entry_limits(std::string_view service, std::string_view key) {
    if (key.size() > kMaxUserBytes) return too_long_text("user", kMaxUserBytes);
    // The 1 is the dot that target_name puts between the parts: key "token" and service "app" make
    // "token.app", 5 + 1 + 3 = 9 bytes.
    if (key.size() + 1 + service.size() > kMaxTargetBytes) return too_long_text("target", kMaxTargetBytes);
    return std::nullopt;
}

// Gives the size the text would have in UTF-16 without converting it, by counting lead bytes. It
// expects valid UTF-8. "a" gives 2 bytes, "€" gives 2 although it takes 3 in UTF-8, and an emoji
// of four bytes gives 4.
std::size_t utf16_bytes(std::string_view text) noexcept {
    std::size_t units = 0;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += (c >= 0xF0) ? 2 : 1;      // four-byte sequences need a surrogate pair
    }
    return units * 2;
}

// The attribute names must match those of the keyring's schema for ItemSchema::Secret.
KeyringItem keychain_item(std::string_view service, std::string_view key) {
    KeyringItem item;
    item.schema = ItemSchema::Secret;
    item.attributes = {{"service", std::string(service)}, {"key", std::string(key)}};
    item.label = target_name(service, key);
    return item;
}

quenza::Result<std::optional<Secret>, std::string> keychain_get_secret(Keyring& keyring, std::string_view service,
                                                                       std::string_view key) {
    if (auto too_long = check_entry_limits(service, key)) return quenza::make_err(std::move(*too_long));
    auto found = keyring.get(keychain_item(service, key));
    if (!found) return quenza::make_err(std::move(found).error());
    // A missing entry passes through as an empty optional; one that holds other than UTF-8 is an
    // error.
    if (found.value() && !quenza::utf8::is_valid(found.value()->view())) {
        return quenza::make_err(std::string("Data is not UTF-8 encoded"));
    }
    return found;
}

quenza::Result<void, std::string> keychain_set_secret(Keyring& keyring, std::string_view service, std::string_view key,
                                                      const Secret& value) {
    if (auto too_long = check_entry_limits(service, key)) return quenza::make_err(std::move(*too_long));
    if (utf16_bytes(value.view()) > kMaxSecretUtf16Bytes) {
        return quenza::make_err(too_long_text("password encoded as UTF-16", kMaxSecretUtf16Bytes));
    }
    return keyring.set(keychain_item(service, key), value);
}

quenza::Result<void, std::string> keychain_delete_secret(Keyring& keyring, std::string_view service,
                                                         std::string_view key) {
    if (auto too_long = check_entry_limits(service, key)) return quenza::make_err(std::move(*too_long));
    return keyring.remove(keychain_item(service, key));
}

}  // namespace corvane::credentials
