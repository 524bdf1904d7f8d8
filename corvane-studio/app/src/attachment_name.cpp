#include "attachment_name.hpp"

#include <libsoup/soup.h>

#include <vector>

#include "quenza-model/ascii.hpp"

namespace corvane::app {
namespace {

// `value` cut at each ';' that is outside a quoted string (where '\' takes
// the character after it as it is), as libsoup cuts a parameter list.
std::vector<std::string_view> items_of(std::string_view value) {
    std::vector<std::string_view> items;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '"') {
            quoted = !quoted;
        } else if (quoted && value[i] == '\\') {
            ++i;
        } else if (!quoted && value[i] == ';') {
            items.push_back(quenza::ascii::trim(value.substr(start, i - start)));
            start = i + 1;
        }
    }
    items.push_back(quenza::ascii::trim(value.substr(start)));
    return items;
}

// The value of the one parameter `item` as libsoup decodes it (a filename*
// from its RFC 5987 form); none when libsoup takes none from it.
std::optional<std::string> decoded_value(std::string_view item) {
    const std::string text(item);
    GHashTable* parameters = soup_header_parse_semi_param_list(text.c_str());
    if (parameters == nullptr) return std::nullopt;
    std::optional<std::string> value;
    if (const auto* v = static_cast<const char*>(g_hash_table_lookup(parameters, "filename")); v != nullptr) value = v;
    soup_header_free_param_list(parameters);
    return value;
}

}  // namespace

std::optional<std::string> attachment_name(std::string_view disposition) {
    const std::vector<std::string_view> items = items_of(disposition);
    if (!quenza::ascii::iequals(items.front(), "attachment")) return std::nullopt;
    std::optional<std::string> plain;
    std::optional<std::string> extended;
    for (std::size_t i = 1; i < items.size(); ++i) {
        const std::size_t equals = items[i].find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = quenza::ascii::trim(items[i].substr(0, equals));
        const bool star = quenza::ascii::iequals(name, "filename*");
        if (!star && !quenza::ascii::iequals(name, "filename")) continue;
        std::optional<std::string> value = decoded_value(items[i]);
        if (!value || value->empty()) continue;
        // As libsoup reads a list: the first filename, the last filename*.
        if (star) extended = std::move(value);
        else if (!plain) plain = std::move(value);
    }
    return extended ? extended : plain;
}

}  // namespace corvane::app
