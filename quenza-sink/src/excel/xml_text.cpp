/*
 * Escapes cell text for worksheet XML in one pass over its bytes. A table picks out the bytes that
 * need thought; the rest are copied as they are, and only bytes from 0x80 up reach the UTF-8
 * decoder. The output has no bounds check, so the caller must reserve xml_text_bound() bytes
 * first.
 */
#include "xml_text.hpp"

#include <array>
#include <cstring>

#include "quenza-model/utf8.hpp"

namespace quenza::sink {
namespace {

// Bytes that send a text down the careful path.
constexpr std::array<bool, 256> kCareful = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b < 0x20; ++b) t[b] = true;
    for (int b = 0x80; b < 0x100; ++b) t[b] = true;
    t['<'] = t['>'] = t['&'] = t['_'] = true;
    return t;
}();

constexpr char kHex[] = "0123456789ABCDEF";

// _xHHHH_ for a character below U+10000.
char* put_escape(char* out, char32_t c) noexcept {
    // Byte 0x01 becomes "_x0001_": seven bytes from one, the worst case behind xml_text_bound().
    out[0] = '_';
    out[1] = 'x';
    out[2] = kHex[(c >> 12) & 0xF];
    out[3] = kHex[(c >> 8) & 0xF];
    out[4] = kHex[(c >> 4) & 0xF];
    out[5] = kHex[c & 0xF];
    out[6] = '_';
    return out + 7;
}

bool is_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "_xHHHH_" at `i`, which a reader would decode.
bool escape_like_at(std::string_view text, std::size_t i) noexcept {
    // The length test comes first and guards the indexing: "_x0041_" at 0 needs 7 bytes.
    return i + 7 <= text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') && is_hex(text[i + 2]) &&
           is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5]) && text[i + 6] == '_';
}

}  // namespace

bool xml_text_is_plain(std::string_view text) noexcept {
    // Stricter than append_xml_text(): a lone underscore also answers false, though it would be
    // copied unchanged.
    if (xml_text_needs_preserve(text)) return false;
    for (char c : text)
        if (kCareful[static_cast<unsigned char>(c)]) return false;
    return true;
}

char* append_xml_text(char* out, std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (!kCareful[b]) {
            *out++ = static_cast<char>(b);
            ++i;
            continue;
        }
        switch (b) {
            case '<':
                out = put(out, "&lt;");
                ++i;
                continue;
            case '>':
                out = put(out, "&gt;");
                ++i;
                continue;
            case '&':
                out = put(out, "&amp;");
                ++i;
                continue;
            case '\t':
            case '\n':
                *out++ = static_cast<char>(b);
                ++i;
                continue;
            // A parser turns a raw carriage return into a line feed; a reference keeps it.
            case '\r':
                out = put(out, "&#13;");
                ++i;
                continue;
            case '_':
                if (escape_like_at(text, i)) out = put_escape(out, U'_');
                else *out++ = '_';
                // Only the underscore is consumed, so "_x0041_" comes out as "_x005F_x0041_".
                ++i;
                continue;
            default: break;
        }
        if (b < 0x20) {
            out = put_escape(out, b);
            ++i;
            continue;
        }
        char32_t c;
        const std::size_t len = utf8::decode_one(text, i, c);
        // A length of 0 marks a malformed sequence. Skipping a single byte lets decoding pick up
        // again at the next one.
        if (len == 0) {
            out = put(out, "\xEF\xBF\xBD");  // U+FFFD
            ++i;
        } else if (c == 0xFFFE || c == 0xFFFF) {
            out = put_escape(out, c);
            i += len;
        } else {
            out = put(out, text.substr(i, len));
            i += len;
        }
    }
    return out;
}

}  // namespace quenza::sink
