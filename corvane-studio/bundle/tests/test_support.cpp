/*
 * Reads fixture files and computes expected script hashes for the tests, recording failures
 * without stopping the caller.
 */
#include "test_support.hpp"

#include <sodium.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace corvane::bundle::testing {

std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << file;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string expected_hash_source(std::string_view content) {
    // sodium_init returns 1 when it has already run, so repeated calls pass.
    EXPECT_GE(sodium_init(), 0);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    // The encoded length includes the terminating NUL, which lets text be read as a C string
    // below.
    char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "sha256-" + std::string(text);
}

}  // namespace corvane::bundle::testing
