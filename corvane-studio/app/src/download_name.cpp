#include "download_name.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "corvane-ipc/percent.hpp"
#include "quenza-model/ascii.hpp"
#include "quenza-model/utf8.hpp"

namespace corvane::app {
namespace {

constexpr std::string_view kFallback = "download";

// What a name does not keep as it is (download_name.hpp).
bool written_as_underscore(char32_t cp) {
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    const bool reorders = (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
    return control || reorders || cp == '/';
}

// The longest prefix of `s` of at most `max` bytes that ends on a UTF-8 character boundary.
std::string_view cut_utf8(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

// `stem` + `middle` + `extension` within `max` bytes, `middle` whole: the
// stem loses its end until the name fits; when not a character of it would
// be left, the name loses its end instead, extension included.
std::string fit(std::string_view stem, std::string_view middle, std::string_view extension, std::size_t max) {
    const std::size_t room = max - middle.size();
    std::string out;
    if (stem.size() + extension.size() > room) {
        const std::string_view kept =
            extension.size() < room ? cut_utf8(stem, room - extension.size()) : std::string_view();
        if (kept.empty()) {
            const std::string whole = std::string(stem) + std::string(extension);
            out = cut_utf8(whole, room);
            out += middle;
            return out;
        }
        stem = kept;
    }
    out = stem;
    out += middle;
    out += extension;
    return out;
}

}  // namespace

std::optional<std::string> link_name(std::string_view suggested) {
    if (!suggested.starts_with(kLinkNameMark)) return std::nullopt;
    suggested.remove_prefix(kLinkNameMark.size());
    return ipc::percent::decoded(suggested.substr(0, suggested.find('.')));
}

std::string with_added_extension(std::string given, std::string_view suggested) {
    const auto dot = suggested.rfind('.');
    if (given.find('.') == std::string::npos && dot != std::string_view::npos) given += suggested.substr(dot);
    return given;
}

std::string address_name(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view scheme = url.substr(0, colon);
    if (!quenza::ascii::iequals(scheme, "http") && !quenza::ascii::iequals(scheme, "https")) return {};
    std::string_view rest = url.substr(colon + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (!rest.starts_with("//")) return {};
    const auto path = rest.find('/', 2);
    if (path == std::string_view::npos) return {};
    return ipc::percent::decoded(rest.substr(rest.rfind('/') + 1));
}

std::string plain_file_name(std::string_view suggested) {
    std::string name;
    name.reserve(suggested.size());
    for (std::size_t i = 0; i < suggested.size();) {
        char32_t character = 0;
        const std::size_t length = quenza::utf8::decode_one(suggested, i, character);
        if (length == 0 || written_as_underscore(character)) {
            name += '_';
            i += std::max<std::size_t>(length, 1);
            continue;
        }
        name += suggested.substr(i, length);
        i += length;
    }
    if (name.empty() || name == "." || name == "..") return std::string(kFallback);
    const std::string_view extension = extension_of(name);
    const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
    return fit(stem, {}, extension, kMaxDownloadName);
}

std::string_view extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
    if (name.substr(0, dot).find_first_not_of('.') == std::string_view::npos) return {};
    return name.substr(dot);
}

std::string numbered_name(std::string_view name, unsigned n) {
    if (n == 0) return std::string(name);
    const std::string_view extension = extension_of(name);
    const std::string_view stem = name.substr(0, name.size() - extension.size());
    // The moved file is complete: it takes the whole kMaxFileName, so a
    // plain name keeps its stem whole up to " (9999)".
    return fit(stem, fmt::format(" ({})", n), extension, kMaxFileName);
}

}  // namespace corvane::app
