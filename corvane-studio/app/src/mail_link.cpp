#include "mail_link.hpp"

#include <algorithm>
#include <array>

#include "quenza-model/ascii.hpp"

namespace corvane::app {
namespace {

constexpr std::string_view kMailto = "mailto:";

// The header fields of a plain message, as mail programs name them.
constexpr std::array<std::string_view, 6> kFields = {"to", "cc", "bcc", "subject", "body", "in-reply-to"};

std::optional<int> hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// "%61ttach" -> "attach"; a '%' not followed by two hex digits stays as it is.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const auto high = hex_value(text[i + 1]);
            const auto low = hex_value(text[i + 2]);
            if (high && low) {
                out += static_cast<char>(*high * 16 + *low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// What a mailto: link may hold as it is: unreserved characters and the
// delimiters that separate nothing there.
bool stays(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$'()*+,:@").find(c) != std::string_view::npos;
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// What a part of the link may hold once decoded: no separator of a mailto:
// link, and no control character but, in a body, its line breaks (as CR LF)
// and tabs.
enum class Part { Address, Value, Body };

std::string reduced(std::string_view decoded, Part part) {
    std::string out;
    out.reserve(decoded.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const char c = decoded[i];
        if (part == Part::Body && (c == '\r' || c == '\n')) {
            out += "\r\n";
            if (c == '\r' && i + 1 < decoded.size() && decoded[i + 1] == '\n') ++i;
            continue;
        }
        if (part == Part::Body && c == '\t') {
            out += c;
            continue;
        }
        const bool separator = c == '&' || c == ';' || c == '#' || c == '?';
        out += separator || is_control(c) ? ' ' : c;
    }
    return out;
}

// `text` decoded and reduced, then written with every other byte as %XX.
void append_encoded(std::string& out, std::string_view text, Part part) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : reduced(percent_decoded(text), part)) {
        if (stays(c)) {
            out += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
}

// The field's name as the list writes it, when it is one of the list's.
std::optional<std::string_view> known_field(std::string_view encoded_name) {
    const std::string name = percent_decoded(encoded_name);
    for (const std::string_view field : kFields)
        if (quenza::ascii::iequals(name, field)) return field;
    return std::nullopt;
}

}  // namespace

std::optional<MailLink> plain_mail_link(std::string_view url) {
    if (url.size() < kMailto.size() || !quenza::ascii::iequals(url.substr(0, kMailto.size()), kMailto))
        return std::nullopt;
    MailLink link{std::string(kMailto), false};
    // mailto:ADDRESSES?NAME=VALUE&NAME=VALUE, and nothing from a '#' on.
    std::string_view rest = url.substr(kMailto.size());
    if (const std::size_t fragment = rest.find('#'); fragment != std::string_view::npos) {
        rest = rest.substr(0, fragment);
        link.left_out = true;
    }
    const std::size_t query = std::min(rest.find('?'), rest.size());
    append_encoded(link.url, rest.substr(0, query), Part::Address);
    if (query == rest.size()) return link;
    std::string_view fields = rest.substr(query + 1);
    char separator = '?';
    while (true) {
        const std::size_t end = std::min(fields.find('&'), fields.size());
        const std::string_view field = fields.substr(0, end);
        const std::size_t equals = field.find('=');
        const auto name = equals == std::string_view::npos ? std::nullopt : known_field(field.substr(0, equals));
        if (name) {
            link.url += separator;
            link.url += *name;
            link.url += '=';
            append_encoded(link.url, field.substr(equals + 1), *name == "body" ? Part::Body : Part::Value);
            separator = '&';
        } else if (!field.empty()) {
            link.left_out = true;
        }
        if (end == fields.size()) break;
        fields.remove_prefix(end + 1);
    }
    return link;
}

}  // namespace corvane::app
