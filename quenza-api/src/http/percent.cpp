/*
 * Turns percent-encoded text from URLs into UTF-8 strings. Both entry points share decode_bytes,
 * which works on raw bytes, and differ in what they do with bytes that are not UTF-8:
 * percent_decode gives nothing, while parse_query repairs them through utf8_lossy.
 */
#include "http/percent.hpp"

#include <cstdint>

#include "quenza-model/utf8.hpp"

namespace quenza::api {
namespace {

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode_bytes(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text, so "%4" at the end is copied as written. "%41"
        // gives 4 * 16 + 1 = 65, which is 'A'.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
    return out;
}

// Every byte that starts no well-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string text) {
    if (utf8::is_valid(text)) return text;
    std::string out;
    out.reserve(text.size() + 8);
    char32_t c;
    // A valid sequence is copied whole; a bad byte advances by one, so decoding resumes at the
    // very next byte.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = utf8::decode_one(text, i, c);
        if (len == 0) {
            out.append("\xEF\xBF\xBD");
            ++i;
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
    std::string out = decode_bytes(text, plus_is_space);
    if (!utf8::is_valid(out)) return std::nullopt;
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
    auto decode = [](std::string_view text) { return utf8_lossy(decode_bytes(text, true)); };
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        // The split comes before decoding, so an escaped "%26" or "%3D" stays part of a key or
        // value.
        std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (part.empty()) continue;
        // Only the first '=' separates: "a=b=c" gives "a" and "b=c".
        const std::size_t eq = part.find('=');
        pairs.emplace_back(decode(part.substr(0, eq)),
                           decode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1)));
    }
    return pairs;
}

}  // namespace quenza::api
