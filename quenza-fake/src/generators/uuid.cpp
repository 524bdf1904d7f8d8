/*
 * Turns 16 random bytes into UUID text, written straight into the buffer of the JSON string.
 */
#include "generators/uuid.hpp"

#include <cstdint>

#include "random.hpp"

namespace quenza::fake {

// The caller provides kUuidTextSize characters of room; no terminating zero is written.
void write_uuid_v4(char* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::uint8_t bytes[16];
    os_random_take(bytes, sizeof bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens before these bytes split the 32 hex digits into groups of 8-4-4-4-12, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out[pos++] = '-';
        out[pos++] = kHex[bytes[i] >> 4];
        out[pos++] = kHex[bytes[i] & 0x0F];
    }
}

Result<json::Value, GeneratorError> UuidGenerator::generate(const GenerationContext&) const {
    char* out = nullptr;
    json::Value v = json::Value::string_uninit(kUuidTextSize, &out);
    write_uuid_v4(out);
    return v;
}

}  // namespace quenza::fake
