#include "sent_header.hpp"

#include <optional>

#include "quenza-model/utf8.hpp"

namespace corvane::app {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The bytes whose Latin-1 characters `text` writes as UTF-8, when it is
// such a writing (every character below U+0100) of bytes that are UTF-8.
std::optional<std::string> latin1_read_back(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = quenza::utf8::decode_one(text, i, c);
        if (length == 0 || c > 0xFF) return std::nullopt;
        bytes += static_cast<char>(c);
        i += length;
    }
    if (!quenza::utf8::is_valid(bytes)) return std::nullopt;
    return bytes;
}

}  // namespace

std::string sent_header_value(std::string_view handed) {
    const std::optional<std::string> read_back = latin1_read_back(handed);
    const std::string_view value = read_back ? std::string_view(*read_back) : handed;
    std::string sent;
    sent.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        if (value.substr(i).starts_with(kReplacement)) {
            sent += kNotUtf8Byte;
            i += kReplacement.size();
        } else {
            sent += value[i++];
        }
    }
    return sent;
}

}  // namespace corvane::app
