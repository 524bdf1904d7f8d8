// The file backend: credentials.json, its protection, its permissions and its
// concurrency. No Secret Service here: the key lives in credential.key.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

#include "corvane-credentials/file_io.hpp"
#include "corvane-credentials/sealing.hpp"
#include "store_fixture.hpp"

namespace corvane::credentials::testing {
namespace {

// Folds the three outcomes, a value, no entry and an error, into one string, so that a test can
// compare any of them in a single line and a failure prints the error text.
std::string get(CredentialState& state, std::string_view service, std::string_view key) {
    auto found = state.get_secret(service, key);
    if (!found.ok()) return "<error " + found.error() + ">";
    return found.value() ? std::string(found.value()->view()) : "<none>";
}

// Reads the file itself, not the running store's view of it. A parse failure marks the test as
// failed but returns an empty list, so the caller can carry on.
StringMembers members_of(const fs::path& path) {
    auto members = parse_string_object(read_text(path));
    EXPECT_TRUE(members.ok());
    return members.ok() ? std::move(members).value() : StringMembers{};
}

// Follows one value through the store, the file and a second start. The file must hold the sealed
// form under the joined name "svc::k", and the plain text must appear nowhere in it.
TEST_F(StoreTest, FileRoundTripKeepsOnlyTheProtectedForm) {
    auto state = open(absent_keyring());
    ASSERT_TRUE(state->store_secret("svc", "k", Secret("s3cret-Value")).ok());
    EXPECT_EQ(get(*state, "svc", "k"), "s3cret-Value");

    const std::string text = read_text(state->credentials_path());
    EXPECT_EQ(text.find("s3cret-Value"), std::string::npos);
    auto members = members_of(state->credentials_path());
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].first, "svc::k");
    EXPECT_TRUE(is_sealed(members[0].second.view()));
    // With no keyring to hold it, the new key has to be in the key file, or the next start could
    // not open the value.
    EXPECT_TRUE(fs::exists(state->key_path()));

    // The next start reads it back through the key file.
    EXPECT_EQ(get(*open(absent_keyring()), "svc", "k"), "s3cret-Value");
    EXPECT_EQ(logs.matching("Storing secret for key: k (backend: File)").size(), 1u);
}

// Reading an unknown pair creates no file, but deleting one succeeds and still writes the store,
// here as an empty object.
TEST_F(StoreTest, NeverStoredPairsAnswerNoneAndDeleteWritesTheFile) {
    auto state = open(absent_keyring());
    EXPECT_EQ(get(*state, "svc", "nothing"), "<none>");
    EXPECT_FALSE(fs::exists(state->credentials_path()));
    ASSERT_TRUE(state->delete_secret("svc", "nothing").ok());
    EXPECT_EQ(read_text(state->credentials_path()), "{}");
}

// Values without the sealed prefix are accepted as they are. Storing one new entry rewrites the
// whole file, so the two old entries, including "other::k" which nothing has read yet, become
// sealed at the same time.
TEST_F(StoreTest, PlainValuesAreReadAndProtectedOnTheNextWrite) {
    write_text(folder / "credentials.json", R"({"svc::old": "plain-old-secret", "other::k": "plain 2"})");
    auto state = open(absent_keyring());
    EXPECT_EQ(get(*state, "svc", "old"), "plain-old-secret");
    ASSERT_TRUE(state->store_secret("svc", "new", Secret("n3w")).ok());
    const std::string text = read_text(state->credentials_path());
    EXPECT_EQ(text.find("plain-old-secret"), std::string::npos);
    EXPECT_EQ(text.find("plain 2"), std::string::npos);
    for (const auto& [name, value] : members_of(state->credentials_path()))
        EXPECT_TRUE(is_sealed(value.view())) << name;
    // A new state has only the file to go by, so these reads show that the old values survived
    // being sealed.
    auto reopened = open(absent_keyring());
    EXPECT_EQ(get(*reopened, "svc", "old"), "plain-old-secret");
    EXPECT_EQ(get(*reopened, "other", "k"), "plain 2");
    EXPECT_EQ(get(*reopened, "svc", "new"), "n3w");
}

// A sealed value that no available key opens must give an error, not "no entry" and not the sealed
// text, and must survive writes to other entries unchanged, so that it can still be opened if its
// key comes back.
TEST_F(StoreTest, AValueUnderAnotherKeyIsAnErrorAndIsKeptAsItIs) {
    // A file copied from another machine: sealed under a key this user does not have.
    SealingKey foreign;
    const std::string sealed = seal(foreign, "foreign-secret");
    write_text(folder / "credentials.json", "{\"svc::k\": \"" + sealed + "\"}");
    auto state = open(absent_keyring());
    auto found = state->get_secret("svc", "k");
    ASSERT_FALSE(found.ok());
    // The error names the entry, so a user can tell which credential is affected.
    EXPECT_NE(found.error().find("svc::k cannot be unprotected"), std::string::npos) << found.error();

    // Both calls rewrite the file while svc::k cannot be opened, one by adding an entry and one by
    // deleting a name that is not there.
    ASSERT_TRUE(state->store_secret("svc", "other", Secret("mine")).ok());
    ASSERT_TRUE(state->delete_secret("svc", "absent").ok());
    // Stays false when the entry is missing as well as when its text has changed, so one check
    // covers both kinds of loss.
    bool kept = false;
    for (const auto& [name, value] : members_of(state->credentials_path())) {
        if (name == "svc::k") kept = value.view() == sealed;
    }
    EXPECT_TRUE(kept) << read_text(state->credentials_path());
    EXPECT_EQ(get(*open(absent_keyring()), "svc", "other"), "mine");

    // Storing it again replaces it.
    ASSERT_TRUE(state->store_secret("svc", "k", Secret("fresh")).ok());
    // Replacing needs no access to the old value: the entry is sealed again with this user's key
    // and opens normally.
    EXPECT_EQ(get(*open(absent_keyring()), "svc", "k"), "fresh");
}

// A file of zero bytes or only white space is not valid JSON, yet it counts as a store with no
// entries and logs no failure, and the next store writes a normal file over it.
TEST_F(StoreTest, EmptyOrWhiteSpaceFileIsAnEmptyStore) {
    for (const char* text : {"", "   ", " \n\t\r\n "}) {
        logs.clear();
        fs::remove_all(folder);
        write_text(folder / "credentials.json", text);
        auto state = open(absent_keyring());
        EXPECT_EQ(get(*state, "svc", "k"), "<none>");
        ASSERT_TRUE(state->store_secret("svc", "k", Secret("v")).ok());
        EXPECT_EQ(members_of(state->credentials_path()).size(), 1u);
        EXPECT_TRUE(logs.matching("Failed to").empty());
    }
}

// The texts fail in different ways: an object cut short, an array, a value that is not a string,
// text after the object, and bytes that are not JSON at all. Each command must report the failure
// and leave the file alone, since writing would destroy entries that might still be recovered.
TEST_F(StoreTest, AnUnreadableFileFailsEveryFileCommandUntilRepaired) {
    for (const char* text : {"{", "[]", R"({"svc::k": 1})", R"({"a":"b"} x)", "\xff\xfe"}) {
        logs.clear();
        fs::remove_all(folder);
        write_text(folder / "credentials.json", text);
        auto state = open(absent_keyring());
        auto stored = state->store_secret("svc", "k", Secret("v"));
        auto found = state->get_secret("svc", "k");
        auto deleted = state->delete_secret("svc", "k");
        ASSERT_FALSE(stored.ok()) << text;
        ASSERT_FALSE(found.ok()) << text;
        ASSERT_FALSE(deleted.ok()) << text;
        // Storing and reading stop at the same load step, so their error texts are equal.
        EXPECT_EQ(stored.error(), found.error());
        EXPECT_EQ(read_text(state->credentials_path()), text);  // never overwritten
        const auto lines = logs.matching("Failed to");
        EXPECT_EQ(lines.size(), 3u) << text;  // one error line per command
        // rfind with position 0 matches only at the start of the line, so this checks the prefix.
        for (const auto& line : lines) EXPECT_EQ(line.rfind("ERROR corvane_studio_lib::keychain Failed to ", 0), 0u);
        write_text(folder / "credentials.json", "{}");  // repaired: not seen until the store reads it
        // The same state object now succeeds, so a failed load is not remembered and the file is
        // read again on the next command.
        EXPECT_EQ(get(*state, "svc", "k"), "<none>");
    }
}

// Pins the exact layout of the file, with entries in the order stored here.
TEST_F(StoreTest, FileIsTwoSpaceIndentedAndEmptyStoreIsBraces) {
    auto state = open(absent_keyring());
    ASSERT_TRUE(state->store_secret("a", "1", Secret("x")).ok());
    ASSERT_TRUE(state->store_secret("b", "2", Secret("y")).ok());
    const std::string text = read_text(state->credentials_path());
    auto members = members_of(state->credentials_path());
    ASSERT_EQ(members.size(), 2u);
    // Sealed values differ on each run because of their random nonce, so the expected text is
    // built from the values just read.
    EXPECT_EQ(text, "{\n  \"a::1\": \"" + std::string(members[0].second.view()) + "\",\n  \"b::2\": \"" +
                        std::string(members[1].second.view()) + "\"\n}");
    ASSERT_TRUE(state->delete_secret("a", "1").ok());
    ASSERT_TRUE(state->delete_secret("b", "2").ok());
    EXPECT_EQ(read_text(state->credentials_path()), "{}");
}

TEST_F(StoreTest, FilesAre0600AndFolders0700WhateverTheUmask) {
    // With a umask of 0 nothing is masked off, so the modes below can only come from the code that
    // creates the files. The umask belongs to the whole process, which is why the old one is put
    // back at the end.
    const mode_t old = ::umask(0);
    write_text(tmp.path() / "wide" / "placeholder", "");
    {
        auto state = open(absent_keyring());
        ASSERT_TRUE(state->store_secret("svc", "k", Secret("v")).ok());
        // Switching is what writes the backend file, whose mode is checked below.
        ASSERT_TRUE(state->set_credential_backend("keychain").ok());
        EXPECT_EQ(mode_of(folder), 0700u);
        EXPECT_EQ(mode_of(folder.parent_path()), 0700u);  // a missing parent too
        EXPECT_EQ(mode_of(state->credentials_path()), 0600u);
        EXPECT_EQ(mode_of(state->backend_path()), 0600u);
        EXPECT_EQ(mode_of(state->key_path()), 0600u);
        // An existing file with wider permissions is tightened on the next write.
        ::chmod(state->credentials_path().c_str(), 0666);
        // Back to the file backend first, because a delete under the keychain backend would not
        // rewrite credentials.json.
        ASSERT_TRUE(state->set_credential_backend("file").ok());
        ASSERT_TRUE(state->delete_secret("svc", "k").ok());
        EXPECT_EQ(mode_of(state->credentials_path()), 0600u);
    }
    ::umask(old);
}

// Each store reads, changes and rewrites one shared file. If two of them overlapped, the later
// write would drop the other's entry, and fewer than 8 * 12 = 96 would be left.
TEST_F(StoreTest, ConcurrentStoresKeepEveryEntry) {
    auto state = open(absent_keyring());
    constexpr int kThreads = 8, kEach = 12;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs; state
        // can be a reference because all threads are joined before it goes away.
        threads.emplace_back([&state, t] {
            for (int i = 0; i < kEach; ++i) {
                // Thread 3, step 7 uses key "3-7" and value "v3-7", so no two stores share a name
                // and a mixed-up value would show.
                const std::string key = std::to_string(t) + "-" + std::to_string(i);
                EXPECT_TRUE(state->store_secret("svc", key, Secret("v" + key)).ok());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    auto reopened = open(absent_keyring());
    // Counts what is on disk, then the loop reads each value back through a new state.
    EXPECT_EQ(members_of(reopened->credentials_path()).size(), static_cast<std::size_t>(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            const std::string key = std::to_string(t) + "-" + std::to_string(i);
            EXPECT_EQ(get(*reopened, "svc", key), "v" + key);
        }
    }
}

// Which call comes last depends on scheduling, so k ends as either "v29" or absent. The test
// accepts both, but memory and file must agree and the unrelated entry must survive.
TEST_F(StoreTest, AStoreAndADeleteRacingLeaveTheFileConsistent) {
    auto state = open(absent_keyring());
    ASSERT_TRUE(state->store_secret("keep", "me", Secret("kept")).ok());
    std::thread storer([&] {
        for (int i = 0; i < 30; ++i) EXPECT_TRUE(state->store_secret("svc", "k", Secret("v" + std::to_string(i))).ok());
    });
    std::thread deleter([&] {
        for (int i = 0; i < 30; ++i) EXPECT_TRUE(state->delete_secret("svc", "k").ok());
    });
    storer.join();
    deleter.join();
    // What the running store answers is what the file holds.
    const std::string running = get(*state, "svc", "k");
    auto reopened = open(absent_keyring());
    EXPECT_EQ(get(*reopened, "svc", "k"), running);
    EXPECT_EQ(get(*reopened, "keep", "me"), "kept");
    const auto n = members_of(state->credentials_path()).size();
    // keep::me is always there; svc::k is the second member only if a store came last.
    EXPECT_EQ(n, running == "<none>" ? 1u : 2u);
}

}  // namespace
}  // namespace corvane::credentials::testing
