// The keychain backend against a real Secret Service (run by
// with_secret_service.sh: gnome-keyring-daemon in a private D-Bus session).
// Each test uses its own folder and its own service names.

#include <gtest/gtest.h>

#include "corvane-credentials/file_io.hpp"
#include "corvane-credentials/keychain.hpp"
#include "corvane-credentials/sealing.hpp"
#include "store_fixture.hpp"

namespace corvane::credentials::testing {
namespace {

// Adds the real keyring to the store fixture. The keyring outlives each test, unlike the test's
// folder, so tests must either clear what they share or use names of their own.
class KeychainTest : public StoreTest {
protected:
    // Uses EXPECT because googletest's fatal assertions return from the function and cannot be
    // used in a constructor.
    KeychainTest() {
        keyring = secret_service_keyring();
        // The consolidated entry is one per user: start every test without it.
        EXPECT_TRUE(keyring->remove(keychain_item(kConsolidatedService, kConsolidatedKey)).ok());
    }
    // Builds the name from the running test, such as "LimitsAndTheirTexts", so that entries one
    // test leaves in the keyring are not found by another.
    std::string service(std::string_view suffix) const {
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + std::string(suffix);
    }
    std::string raw(std::string_view svc, std::string_view key) {
        auto found = keyring->get(keychain_item(svc, key));
        if (!found.ok()) return "<error " + found.error() + ">";
        return found.value() ? std::string(found.value()->view()) : "<none>";
    }
    std::shared_ptr<Keyring> keyring;
};

// Folds value, no entry and error into one string for single-line comparisons.
std::string get(CredentialState& state, std::string_view service, std::string_view key) {
    auto found = state.get_secret(service, key);
    if (!found.ok()) return "<error " + found.error() + ">";
    return found.value() ? std::string(found.value()->view()) : "<none>";
}

// Covers storing, replacing, reading and deleting. The two bytes of the accented letter must come
// back unchanged.
TEST_F(KeychainTest, RoundTripAndAbsentEntries) {
    auto state = open(keyring);
    ASSERT_TRUE(state->set_credential_backend("keychain").ok());
    const std::string svc = service("");
    ASSERT_TRUE(state->store_secret(svc, "k", Secret("kc-secret \xc3\xa9")).ok());
    EXPECT_EQ(get(*state, svc, "k"), "kc-secret \xc3\xa9");
    // Unlike in the file, the value is stored in the keyring as it is, without the sealed form.
    EXPECT_EQ(raw(svc, "k"), "kc-secret \xc3\xa9");
    ASSERT_TRUE(state->store_secret(svc, "k", Secret("replaced")).ok());
    EXPECT_EQ(get(*state, svc, "k"), "replaced");
    EXPECT_EQ(get(*state, svc, "never"), "<none>");
    // Deleting an entry that was never stored is a success, not an error.
    EXPECT_TRUE(state->delete_secret(svc, "never").ok());
    EXPECT_TRUE(state->delete_secret(svc, "k").ok());
    EXPECT_EQ(get(*state, svc, "k"), "<none>");
    EXPECT_FALSE(fs::exists(state->credentials_path()));  // the backends are separate
    // Only the two stores of k log this line; reads and deletes do not.
    EXPECT_EQ(logs.matching("Storing secret for key: k (backend: Keychain)").size(), 2u);
}

// Checks both sides of each limit. The password limit counts bytes of UTF-16, two per unit, so
// 2560 allows 1280 units however many UTF-8 bytes they take.
TEST_F(KeychainTest, LimitsAndTheirTexts) {
    auto state = open(keyring);
    ASSERT_TRUE(state->set_credential_backend("keychain").ok());
    const std::string svc = service("");
    const std::string user_text = "Attribute 'user' is longer than platform limit of 513 chars";
    const std::string target_text = "Attribute 'target' is longer than platform limit of 32767 chars";
    const std::string secret_text =
        "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
    const std::string emoji = "\xf0\x9f\x98\x80";  // two UTF-16 units
    // An emoji is two units or 4 bytes, so 640 of them make exactly 2560 and 641 make 2564, four
    // over.
    std::string emojis_640, emojis_641;
    for (int i = 0; i < 640; ++i) emojis_640 += emoji;
    emojis_641 = emojis_640 + emoji;
    // The target is made of service, key and one character more: 32765 + 1 + 1 = 32767 just fits,
    // and a service one longer does not. In the u1280 case two of the 1280 bytes form one accented
    // letter, so it has 1279 units, 2558 bytes, and fits.
    struct Case {
        std::string service, key, value, error;  // empty error: stored
    } cases[] = {
        {svc, std::string(513, 'k'), "v", ""},
        {svc, std::string(514, 'k'), "v", user_text},
        {std::string(32767 - 2, 's'), "k", "v", ""},
        {std::string(32767 - 1, 's'), "k", "v", target_text},
        {svc, "a1280", std::string(1280, 'x'), ""},
        {svc, "a1281", std::string(1281, 'x'), secret_text},
        {svc, "e640", emojis_640, ""},
        {svc, "e641", emojis_641, secret_text},
        {svc, "u1280", std::string(1280 * 2 / 2, 'x').replace(0, 2, "\xc3\xa9"), ""},
    };
    for (const Case& c : cases) {
        auto stored = state->store_secret(c.service, c.key, Secret(c.value));
        // An accepted value must also read back whole, and is then deleted to leave the keyring as
        // it was.
        if (c.error.empty()) {
            EXPECT_TRUE(stored.ok()) << c.key.size() << " " << (stored.ok() ? "" : stored.error());
            EXPECT_EQ(get(*state, c.service, c.key), c.value);
            EXPECT_TRUE(state->delete_secret(c.service, c.key).ok());
        } else {
            ASSERT_FALSE(stored.ok()) << c.key;
            EXPECT_EQ(stored.error(), c.error);
            // Reading and deleting check the key and target limits too.
            if (c.error != secret_text) {
                EXPECT_EQ(get(*state, c.service, c.key), "<error " + c.error + ">");
                EXPECT_EQ(state->delete_secret(c.service, c.key).error(), c.error);
            } else {
                // The key itself is valid, so reading raises no limit error; it finds nothing
                // because the refused store left nothing behind.
                EXPECT_EQ(get(*state, c.service, c.key), "<none>");
            }
        }
    }
}

// The bytes ff fe never occur in valid UTF-8. They are put straight into the keyring, as another
// program might do, and reading them must give an error instead of handing on broken text.
TEST_F(KeychainTest, NonUtf8ItemIsReportedNotReturned) {
    auto state = open(keyring);
    ASSERT_TRUE(state->set_credential_backend("keychain").ok());
    ASSERT_TRUE(keyring->set(keychain_item(service(""), "k"), Secret("\xff\xfe")).ok());
    EXPECT_EQ(get(*state, service(""), "k"), "<error Data is not UTF-8 encoded>");
}

// Entry names are split at the first "::" only, so the name ending in "a::b::c" gives a service
// ending in "a" and the key "b::c". The name "plain" has no separator, yet it is copied and
// counted, which makes 3.
TEST_F(KeychainTest, SwitchingToKeychainCopiesSplitAtTheFirstSeparator) {
    const std::string svc = service("");
    write_text(folder / "credentials.json",
               "{\"" + svc + "::k\": \"one\", \"" + svc + "a::b::c\": \"two\", \"plain\": \"three\"}");
    // Kept to show that switching copies out of the file without rewriting it, so even its plain
    // values stay as they were.
    const std::string before = read_text(folder / "credentials.json");
    auto state = open(keyring);
    ASSERT_TRUE(state->set_credential_backend("keychain").ok());
    EXPECT_EQ(raw(svc, "k"), "one");
    EXPECT_EQ(raw(svc + "a", "b::c"), "two");
    EXPECT_EQ(logs.matching("Migrated 3 credentials to keychain").size(), 1u);
    EXPECT_TRUE(logs.matching("Failed to migrate").empty());
    EXPECT_EQ(read_text(folder / "credentials.json"), before);  // unchanged
    // Read through the state this time, which now answers from the keychain.
    EXPECT_EQ(get(*state, svc, "k"), "one");
    EXPECT_EQ(read_text(state->backend_path()), "\"keychain\"");
}

// The consolidated entry is one keyring item holding a JSON object. Migrating copies it to the
// file store, switches to the file backend and returns the number of members in the object, here
// 2.
TEST_F(KeychainTest, MigratingTheConsolidatedEntryTwice) {
    ASSERT_TRUE(
        keyring
            ->set(keychain_item(kConsolidatedService, kConsolidatedKey), Secret(R"({"openai": "sk-1", "db": "pw-2"})"))
            .ok());
    auto state = open(keyring);
    ASSERT_TRUE(state->set_credential_backend("keychain").ok());
    auto first = state->migrate_keychain_to_file();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first.value(), 2u);
    EXPECT_EQ(state->backend(), CredentialBackend::File);
    EXPECT_EQ(read_text(state->backend_path()), "\"file\"");
    // The object is stored whole as one secret, with its text unchanged down to the spaces, and
    // not split into one entry per member.
    EXPECT_EQ(get(*state, "com.corvane.studio", "secrets"), R"({"openai": "sk-1", "db": "pw-2"})");
    // The copy in the file is sealed, so the member's value cannot be found in its text.
    EXPECT_EQ(read_text(state->credentials_path()).find("sk-1"), std::string::npos);
    EXPECT_EQ(logs.matching("Migrated 2 keychain entries to file, switched to file backend").size(), 1u);
    EXPECT_EQ(raw(kConsolidatedService, kConsolidatedKey), R"({"openai": "sk-1", "db": "pw-2"})");  // left in place

    // The entry is still in the keyring, so the 0 does not come from its absence, and the log must
    // give the other reason.
    auto second = state->migrate_keychain_to_file();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), 0u);
    EXPECT_EQ(logs.matching("Keychain secrets already migrated to file").size(), 1u);
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("sk-1"), std::string::npos) << line;
}

// Separates having nothing to do from failing. No entry and an empty object both succeed with 0,
// each with its own log line, while text that is not an object of strings is an error.
TEST_F(KeychainTest, ConsolidatedEntryThatIsNotAnObjectOfStringsOrIsEmpty) {
    auto state = open(keyring);
    ASSERT_TRUE(state->set_credential_backend("keychain").ok());
    auto none = state->migrate_keychain_to_file();
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value(), 0u);
    EXPECT_EQ(logs.matching("No consolidated keychain entry found, nothing to migrate").size(), 1u);

    for (const char* text : {R"(["sk-1"])", R"({"a": 1})", "not json"}) {
        ASSERT_TRUE(keyring->set(keychain_item(kConsolidatedService, kConsolidatedKey), Secret(text)).ok());
        auto failed = state->migrate_keychain_to_file();
        ASSERT_FALSE(failed.ok()) << text;
        // The parser's message follows this fixed prefix. It must not quote the entry, which in
        // the first case holds a secret.
        EXPECT_EQ(failed.error().rfind("Failed to parse keychain secrets: ", 0), 0u) << failed.error();
        EXPECT_EQ(failed.error().find("sk-1"), std::string::npos);
    }
    // White space around the object is allowed, so this is an empty object and not a parse error.
    ASSERT_TRUE(keyring->set(keychain_item(kConsolidatedService, kConsolidatedKey), Secret(" {} ")).ok());
    auto empty = state->migrate_keychain_to_file();
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value(), 0u);
    EXPECT_EQ(logs.matching("No keychain secrets to migrate").size(), 1u);
    // Neither the failures nor the empty runs switch the backend; it changes only when something
    // was migrated.
    EXPECT_EQ(state->backend(), CredentialBackend::Keychain);
}

// The file backend is in use here, as no other was chosen. With a working keyring its sealing key
// goes there, and no key file is written beside the data it protects.
TEST_F(KeychainTest, FileStoreKeyLivesInTheSecretService) {
    auto state = open(keyring);
    ASSERT_TRUE(state->store_secret(service(""), "k", Secret("filed")).ok());
    EXPECT_FALSE(fs::exists(state->key_path()));
    // A second FileKeys with the same path gives the same item, because the lookup uses only the
    // key file's folder. Building the item neither loads nor creates a key.
    FileKeys keys(state->key_path(), keyring);
    auto item = keyring->get(keys.keyring_item());
    ASSERT_TRUE(item.ok());
    ASSERT_TRUE(item.value().has_value());
    EXPECT_EQ(item.value()->size(), kSealingKeyBytes);
    // A new state has to fetch the key from the keyring to open this value, as there is no key
    // file.
    EXPECT_EQ(get(*open(keyring), service(""), "k"), "filed");
    // Without the Secret Service the values cannot be opened, and are kept.
    auto blind = open(absent_keyring());
    EXPECT_NE(get(*blind, service(""), "k").find("cannot be unprotected"), std::string::npos);
}

}  // namespace
}  // namespace corvane::credentials::testing
