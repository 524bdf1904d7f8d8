// The backend choice: credential-backend.json, set_credential_backend's
// checks, and what reaches the log and the error texts.

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace corvane::credentials::testing {
namespace {

// Only the exact JSON string "keychain", with white space allowed around it, selects the keychain.
// A bare word, another case, an object, two values or an empty file all give the file backend, and
// opening leaves the file's text alone.
TEST_F(StoreTest, BackendFileIsReadStrictlyAndDefaultsToFile) {
    struct Case {
        std::optional<std::string> text;  // none: no file
        CredentialBackend expected;
    } cases[] = {
        {std::nullopt, CredentialBackend::File},
        {"\"keychain\"", CredentialBackend::Keychain},
        {" \n\"keychain\"\t\n", CredentialBackend::Keychain},
        {"\"file\"", CredentialBackend::File},
        {"keychain", CredentialBackend::File},
        {"\"Keychain\"", CredentialBackend::File},
        {"{\"backend\":\"keychain\"}", CredentialBackend::File},
        {"\"keychain\" \"keychain\"", CredentialBackend::File},
        {"", CredentialBackend::File},
    };
    for (const Case& c : cases) {
        // Removes what the previous case wrote, so the case without text really starts with no
        // file.
        fs::remove_all(folder);
        if (c.text) write_text(folder / "credential-backend.json", *c.text);
        auto state = open(absent_keyring());
        EXPECT_EQ(state->backend(), c.expected) << c.text.value_or("<no file>");
        if (c.text) {
            EXPECT_EQ(read_text(state->backend_path()), *c.text);  // not rewritten
        }
    }
}

// Words are matched exactly, without trimming or folding case, and the refused word is repeated in
// the error.
TEST_F(StoreTest, SetBackendRefusesOtherWordsAndSkipsTheCurrentOne) {
    auto state = open(absent_keyring());
    for (const char* word : {"Keychain", "FILE", "", " file", "keychain "}) {
        auto set = state->set_credential_backend(word);
        ASSERT_FALSE(set.ok()) << word;
        EXPECT_EQ(set.error(), "Unknown backend: " + std::string(word));
    }
    // The file backend is already the default here, so choosing it succeeds without creating even
    // the folder or logging a line.
    ASSERT_TRUE(state->set_credential_backend("file").ok());
    EXPECT_FALSE(fs::exists(folder));  // nothing written
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_EQ(state->backend(), CredentialBackend::File);
}

TEST_F(StoreTest, SwitchingIsSavedAndLogged) {
    auto state = open(absent_keyring());
    ASSERT_TRUE(state->set_credential_backend("keychain").ok());
    EXPECT_EQ(read_text(state->backend_path()), "\"keychain\"");
    // A second state over the same folder has only the saved file to learn the choice from.
    EXPECT_EQ(open(absent_keyring())->backend(), CredentialBackend::Keychain);
    ASSERT_TRUE(state->set_credential_backend("file").ok());
    EXPECT_EQ(read_text(state->backend_path()), "\"file\"");
    // The whole log is compared, so order and count matter. Switching to the keychain also copies
    // the stored entries, here 0, while switching back copies nothing and only logs a hint.
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "INFO corvane_studio_lib::keychain Switching credential backend from File to Keychain",
                                "INFO corvane_studio_lib::keychain Migrated 0 credentials to keychain",
                                "INFO corvane_studio_lib::keychain Switching credential backend from Keychain to File",
                                "INFO corvane_studio_lib::keychain Use migrate_keychain_to_file to move keychain "
                                "entries to file",
                            }));
}

// Drives storing, reading, switching and migrating through success and failure, then searches each
// log line and collected error for the whole secret.
TEST_F(StoreTest, NoSecretInAnyLogLineOrErrorText) {
    const std::string secret = "Zq9-very-secret-Zq9";
    std::vector<std::string> errors;
    auto state = open(absent_keyring());
    // Takes results of any value type, since only ok() and error() are used.
    auto collect = [&](auto&& result) {
        if (!result.ok()) errors.push_back(result.error());
    };
    collect(state->store_secret("svc", "k", Secret(secret)));
    // The service is just the fragment "Zq9", so it may appear in a log line without failing the
    // search for the full secret. The doubled value would still be found if it leaked.
    collect(state->store_secret(secret.substr(0, 3), "k2", Secret(secret + secret)));
    collect(state->get_secret("svc", "k"));
    // Copying to a keychain that is not there: a warn line per entry.
    collect(state->set_credential_backend("keychain"));
    collect(state->store_secret("svc", "k3", Secret(secret)));  // the keychain's failure
    // The keychain backend is active from the switch until the file backend is chosen again, so
    // these calls meet the absent keyring.
    collect(state->get_secret("svc", "k"));
    collect(state->migrate_keychain_to_file());
    collect(state->set_credential_backend("file"));
    // A damaged file that holds the secret in plain text.
    fs::remove_all(folder);
    // The stray 7 comes after the secret, so the parser has already read the secret when it fails,
    // which is when an error text could most easily quote it.
    write_text(folder / "credentials.json", "{\"svc::k\": \"" + secret + "\", 7}");
    auto damaged = open(absent_keyring());
    collect(damaged->get_secret("svc", "k"));
    collect(damaged->store_secret("svc", "k", Secret(secret)));

    // Keeps the search below from passing merely because nothing was collected.
    EXPECT_GE(errors.size(), 4u);
    // The space after k keeps the line for k2 out of this count.
    EXPECT_EQ(logs.matching("Failed to migrate k to keychain: Couldn't access platform secure storage").size(), 1u);
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    for (const auto& text : errors) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

}  // namespace
}  // namespace corvane::credentials::testing
