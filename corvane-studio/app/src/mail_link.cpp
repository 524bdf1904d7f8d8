#include "mail_link.hpp"

#include <algorithm>
#include <optional>

#include "quenza-model/ascii.hpp"

namespace corvane::app {
namespace {

constexpr std::string_view kMailto = "mailto:";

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

bool names_an_attachment(std::string_view field) {
    const std::string name = percent_decoded(field.substr(0, field.find('=')));
    return quenza::ascii::iequals(name, "attach") || quenza::ascii::iequals(name, "attachment");
}

}  // namespace

std::string without_attachments(std::string_view url) {
    if (url.size() < kMailto.size() || !quenza::ascii::iequals(url.substr(0, kMailto.size()), kMailto))
        return std::string(url);
    // mailto:ADDRESSES?FIELD=VALUE&FIELD=VALUE#FRAGMENT
    const std::size_t fragment = std::min(url.find('#'), url.size());
    const std::size_t query = url.substr(0, fragment).find('?');
    if (query == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, query));
    std::string_view fields = url.substr(query + 1, fragment - query - 1);
    char separator = '?';
    while (true) {
        const std::size_t end = std::min(fields.find('&'), fields.size());
        const std::string_view field = fields.substr(0, end);
        if (!names_an_attachment(field)) {
            out += separator;
            out += field;
            separator = '&';
        }
        if (end == fields.size()) break;
        fields.remove_prefix(end + 1);
    }
    out += url.substr(fragment);
    return out;
}

}  // namespace corvane::app
