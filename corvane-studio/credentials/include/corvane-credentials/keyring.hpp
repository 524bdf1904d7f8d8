#pragma once
// Access to the user's Secret Service (the freedesktop secrets API, served by
// GNOME Keyring, KWallet and others) through libsecret. One item holds one
// secret; items are found by their schema and attributes. Blocking: call
// from the blocking pool.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane-credentials/secret.hpp"
#include "quenza-model/result.hpp"

namespace corvane::credentials {

enum class ItemSchema {
    Secret,   //!< "com.corvane.studio.Secret": one page secret, attributes service and key
    FileKey,  //!< "com.corvane.studio.CredentialKey": the file store's sealing key, attribute folder
};

struct KeyringItem {
    ItemSchema schema = ItemSchema::Secret;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string label;  //!< shown by keyring managers; no secret in it
};

class Keyring {
public:
    virtual ~Keyring() = default;
    //! The item's value, none when there is no such item, or the access error text.
    virtual quenza::Result<std::optional<Secret>, std::string> get(const KeyringItem& item) = 0;
    //! Creates the item or replaces its value.
    virtual quenza::Result<void, std::string> set(const KeyringItem& item, const Secret& value) = 0;
    //! Removes the item; a missing item is no error.
    virtual quenza::Result<void, std::string> remove(const KeyringItem& item) = 0;
};

//! The session's Secret Service through libsecret (default collection).
std::shared_ptr<Keyring> secret_service_keyring();

//! A keyring that is never there: every call fails as when no Secret Service
//! answers. For machines (and tests) without one.
std::shared_ptr<Keyring> absent_keyring();

}  // namespace corvane::credentials
