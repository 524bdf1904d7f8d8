#pragma once
// Shared by the credential store's tests: a store over a fresh folder, file
// helpers and the captured log.

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "corvane-credentials/credential_state.hpp"
#include "test_support.hpp"

namespace corvane::credentials::testing {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path);
void write_text(const fs::path& path, std::string_view text);
//! The permission bits of `path` (0777 mask).
unsigned mode_of(const fs::path& path);

class StoreTest : public ::testing::Test {
protected:
    StoreTest();

    //! A new store over `folder` (a restart of the shell), with `keyring`.
    std::shared_ptr<CredentialState> open(std::shared_ptr<Keyring> keyring);

    corvane::testing::TempDir tmp;
    corvane::testing::CapturingLogger& logs;
    fs::path folder;  //!< the .corvane folder, not created yet
};

//! The value of `result` or a failure naming its error.
template <class R>
auto value_of(R&& result) {
    EXPECT_TRUE(result.ok()) << (result.ok() ? std::string() : result.error());
    return std::forward<R>(result).value();
}

}  // namespace corvane::credentials::testing
