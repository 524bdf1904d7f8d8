/*
 * Backs the store's tests with whole-file reads and writes, a permission check and a fixture whose
 * stores share one temporary folder.
 */
#include "store_fixture.hpp"

#include <fstream>
#include <sstream>

namespace corvane::credentials::testing {

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const fs::path& path, std::string_view text) {
    // An ofstream does not create missing directories, and the fixture leaves its folder
    // uncreated.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    // A path that cannot be examined gives 0, the same as a file without permission bits.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

StoreTest::StoreTest() : logs(corvane::testing::CapturingLogger::install()), folder(tmp.path() / "home" / ".corvane") {
    logs.clear();
}

std::shared_ptr<CredentialState> StoreTest::open(std::shared_ptr<Keyring> keyring) {
    return std::make_shared<CredentialState>(folder, std::move(keyring));
}

}  // namespace corvane::credentials::testing
