#pragma once
// Helpers shared by the bundle tests.

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::bundle::testing {

//! The bytes of a file; fails the calling test (and returns "") when unreadable.
std::string read_bytes(const std::filesystem::path& file);

//! "sha256-<base64>" computed here with libsodium, independently of the generator.
std::string expected_hash_source(std::string_view content);

}  // namespace corvane::bundle::testing
