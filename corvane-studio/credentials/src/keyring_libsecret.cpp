/*
 * Provides two Keyring implementations: one that talks to the Secret Service through libsecret,
 * and one that answers each call with the same access error. Each libsecret call turns the item's
 * attributes into a temporary hash table, blocks until the service answers, and turns a GError
 * into the store's own text. The two functions at the end hand them out behind the common
 * interface.
 */
#include <libsecret/secret.h>

#include <fmt/format.h>

#include "corvane-credentials/keyring.hpp"

namespace corvane::credentials {
namespace {

// Both schemas are made on the first call, whichever is asked for. The final nullptr ends the
// argument list and must stay. With SECRET_SCHEMA_NONE the schema name takes part in matching, so
// the two kinds of item are kept apart.
const SecretSchema* schema_of(ItemSchema which) {
    // Built once and kept for the life of the process.
    static const SecretSchema* secret_schema =
        secret_schema_new("com.corvane.studio.Secret", SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                          "key", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    static const SecretSchema* key_schema = secret_schema_new("com.corvane.studio.CredentialKey", SECRET_SCHEMA_NONE,
                                                              "folder", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return which == ItemSchema::Secret ? secret_schema : key_schema;
}

// Attribute table over the item's own strings (which outlive the call).
struct Attributes {
    // The table is made without free functions, so dropping it leaves the strings alone. GLib
    // takes plain pointers, hence the const_casts below.
    explicit Attributes(const KeyringItem& item) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        for (const auto& [name, value] : item.attributes) {
            g_hash_table_insert(table, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
        }
    }
    ~Attributes() { g_hash_table_unref(table); }
    // A copy would release the same table a second time.
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table;
};

// The Secret Service's error as the store's text. Not reaching the service
// (no session bus, no service, a locked collection) is an access failure;
// anything else is a storage failure. D-Bus messages carry no secret.
std::string error_text(GError* error) {
    // Takes over the error and frees it, so callers must not use it afterwards. The message is
    // copied and the domain tested before that happens.
    std::string message = error->message ? error->message : "unknown error";
    const bool no_access = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                           (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
    g_error_free(error);
    return no_access ? fmt::format("Couldn't access platform secure storage: {}", message)
                     : fmt::format("Platform secure storage failure: {}", message);
}

class LibsecretKeyring final : public Keyring {
public:
    quenza::Result<std::optional<Secret>, std::string> get(const KeyringItem& item) override {
        Attributes attributes(item);
        // GLib requires the error pointer to be null on entry; afterwards a set pointer is the
        // sign of failure.
        GError* error = nullptr;
        SecretValue* value =
            secret_password_lookupv_binary_sync(schema_of(item.schema), attributes.table, nullptr, &error);
        if (error) {
            if (value) secret_value_unref(value);
            return quenza::make_err(error_text(error));
        }
        // No value and no error means that no item matched, which is reported as an empty
        // optional. The error test must therefore come first.
        if (!value) return std::optional<Secret>{};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // The bytes belong to the SecretValue, so they are copied before it is released. The
        // explicit length keeps zero bytes inside a binary key.
        std::optional<Secret> secret(Secret(std::string_view(bytes, length)));
        secret_value_unref(value);  // libsecret wipes its own copy
        return secret;
    }

    quenza::Result<void, std::string> set(const KeyringItem& item, const Secret& value) override {
        Attributes attributes(item);
        const char* content_type = item.schema == ItemSchema::Secret ? "text/plain" : "application/octet-stream";
        // The length is passed because a view need not end in a zero byte. SecretValue makes its
        // own copy, so it has to be released on success and failure alike.
        SecretValue* secret = secret_value_new(value.view().data(), static_cast<gssize>(value.size()), content_type);
        GError* error = nullptr;
        gboolean stored =
            secret_password_storev_binary_sync(schema_of(item.schema), attributes.table, SECRET_COLLECTION_DEFAULT,
                                               item.label.c_str(), secret, nullptr, &error);
        secret_value_unref(secret);
        if (error) return quenza::make_err(error_text(error));
        if (!stored) return quenza::make_err(std::string("Platform secure storage failure: the item was not stored"));
        return {};
    }

    quenza::Result<void, std::string> remove(const KeyringItem& item) override {
        Attributes attributes(item);
        GError* error = nullptr;
        // The returned flag is not used: without an error it just tells whether something was
        // removed, so deleting an entry that does not exist succeeds.
        secret_password_clearv_sync(schema_of(item.schema), attributes.table, nullptr, &error);
        if (error) return quenza::make_err(error_text(error));
        return {};
    }
};

// Get fails as well instead of returning an empty optional, so a missing service is not taken for
// a missing secret.
class AbsentKeyring final : public Keyring {
public:
    static std::string text() { return "Couldn't access platform secure storage: no Secret Service"; }
    quenza::Result<std::optional<Secret>, std::string> get(const KeyringItem&) override {
        return quenza::make_err(text());
    }
    quenza::Result<void, std::string> set(const KeyringItem&, const Secret&) override {
        return quenza::make_err(text());
    }
    quenza::Result<void, std::string> remove(const KeyringItem&) override { return quenza::make_err(text()); }
};

}  // namespace

std::shared_ptr<Keyring> secret_service_keyring() { return std::make_shared<LibsecretKeyring>(); }
std::shared_ptr<Keyring> absent_keyring() { return std::make_shared<AbsentKeyring>(); }

}  // namespace corvane::credentials
