/*
 * Decodes and encodes percent escapes byte by byte; the caller of append_encoded decides which
 * bytes stay as they are.
 */
#include "corvane-ipc/percent.hpp"

#include <optional>

namespace corvane::ipc::percent {
namespace {

std::optional<int> hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

}  // namespace

// pos must lie inside the text. "%41" gives 4 * 16 + 1 = 65, "A", and takes 3 characters; a broken
// or cut escape such as "%4" gives the "%" itself and takes 1.
std::pair<char, std::size_t> decode_at(std::string_view text, std::size_t pos) {
    if (text[pos] == '%' && pos + 2 < text.size()) {
        const auto high = hex_value(text[pos + 1]);
        const auto low = hex_value(text[pos + 2]);
        if (high && low) return {static_cast<char>(*high * 16 + *low), 3};
    }
    return {text[pos], 1};
}

std::string decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, taken] = decode_at(text, i);
        out += c;
        i += taken;
    }
    return out;
}

void append_encoded(std::string& out, std::string_view text, bool (*keep)(char)) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        if (keep(c)) {
            out += c;
            continue;
        }
        // char may be signed, and a negative value would index outside kHex.
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
}

}  // namespace corvane::ipc::percent
