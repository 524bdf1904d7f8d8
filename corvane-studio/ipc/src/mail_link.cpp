#include "corvane-ipc/mail_link.hpp"

#include <algorithm>
#include <vector>

#include "corvane-ipc/percent.hpp"
#include "quenza-model/ascii.hpp"

namespace corvane::ipc {
namespace {

constexpr std::string_view kMailto = "mailto:";

// The length of the longest name of kActedOnFields.
constexpr std::size_t kLongestFieldName = [] {
    std::size_t longest = 0;
    for (const std::string_view field : kActedOnFields) longest = std::max(longest, field.size());
    return longest;
}();

// What a mailto: link may hold as it is: unreserved characters and the
// delimiters that separate nothing there ('+' is written encoded: readers
// that decode a form's way would take it for a space).
bool stays(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$'()*,:@").find(c) != std::string_view::npos;
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// What a reader may skip around a field's name.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool is_separator(char c) { return c == '?' || c == '&' || c == ';'; }

bool is_acted_on(std::string_view name) {
    return std::ranges::any_of(kActedOnFields,
                               [&](std::string_view field) { return quenza::ascii::iequals(name, field); });
}

// Whether `text` from `from` on holds, spaces aside, the name of a field
// that mail programs act on and then '=': what a reader that splits `text`
// at a separator just before `from` would take for that field. The name is
// read percent-decoded, as by a reader that decodes each part once more
// after the split; the '=' as it stands. `opens` tells of the positions
// before which a separator was already changed into a space: a name that a
// field opened there is this one's too.
bool opens_field(std::string_view text, std::size_t from, const std::vector<bool>& opens) {
    enum class At { Before, Name, After } at = At::Before;
    std::string name;
    for (std::size_t i = from; i < text.size();) {
        if (text[i] == '=') return at != At::Before && is_acted_on(name);
        if (at == At::Before && opens[i]) return true;
        const auto [c, taken] = percent::decode_at(text, i);
        i += taken;
        if (is_space(c)) {
            if (at == At::Name) at = At::After;
            continue;
        }
        if (at == At::After || name.size() == kLongestFieldName) return false;
        at = At::Name;
        name += c;
    }
    return false;
}

// What a part of the link may hold once decoded: no separator that opens a
// field, and, but in a body, no control character.
enum class Part { Address, Value, Body };

std::string reduced(std::string_view decoded, Part part, bool& changed) {
    std::string out;
    out.reserve(decoded.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const char c = decoded[i];
        if (part == Part::Body && (c == '\r' || c == '\n')) {
            out += "\r\n";
            if (c == '\r' && i + 1 < decoded.size() && decoded[i + 1] == '\n') ++i;
            continue;
        }
        if (part != Part::Body && is_control(c)) {
            out += ' ';
            changed = true;
            continue;
        }
        out += c;
    }
    // From the end on, so that the text after each separator is final when it
    // is read: a separator changed into a space leaves the one before it
    // followed by spaces and a field's name.
    std::vector<bool> opens(out.size() + 1, false);
    for (std::size_t i = out.size(); i-- > 0;) {
        if (is_separator(out[i]) && opens_field(out, i + 1, opens)) {
            out[i] = ' ';
            opens[i] = true;
            changed = true;
        }
    }
    return out;
}

// `text` decoded and reduced, then written with every other byte as %XX.
void append_encoded(std::string& out, std::string_view text, Part part, bool& changed) {
    percent::append_encoded(out, reduced(percent::decoded(text), part, changed), stays);
}

// The field's name as the list writes it, when it is one of the list's.
std::optional<std::string_view> known_field(std::string_view encoded_name) {
    const std::string name = percent::decoded(encoded_name);
    for (const std::string_view field : kMailFields)
        if (quenza::ascii::iequals(name, field)) return field;
    return std::nullopt;
}

}  // namespace

std::optional<MailLink> plain_mail_link(std::string_view url) {
    if (url.size() < kMailto.size() || !quenza::ascii::iequals(url.substr(0, kMailto.size()), kMailto))
        return std::nullopt;
    MailLink link{std::string(kMailto), false, false};
    // mailto:ADDRESSES?NAME=VALUE&NAME=VALUE, and nothing from a '#' on.
    std::string_view rest = url.substr(kMailto.size());
    if (const std::size_t fragment = rest.find('#'); fragment != std::string_view::npos) {
        rest = rest.substr(0, fragment);
        link.left_out = true;
    }
    const std::size_t query = std::min(rest.find('?'), rest.size());
    append_encoded(link.url, rest.substr(0, query), Part::Address, link.changed);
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
            append_encoded(link.url, field.substr(equals + 1), *name == "body" ? Part::Body : Part::Value,
                           link.changed);
            separator = '&';
        } else if (!field.empty()) {
            link.left_out = true;
        }
        if (end == fields.size()) break;
        fields.remove_prefix(end + 1);
    }
    return link;
}

std::string handed_note(const MailLink& link) {
    std::string note;
    if (link.left_out) note = " with only its addresses and the fields of a plain message";
    if (link.changed) {
        note += link.left_out ? ", and with" : " with";
        note += " the separators that open a field and the control characters of its values written as spaces";
    }
    return note;
}

}  // namespace corvane::ipc
