#include "download_name.hpp"

#include <fmt/format.h>

namespace corvane::app {
namespace {

constexpr std::string_view kFallback = "download";

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The longest prefix of `s` of at most `max` bytes that ends on a UTF-8 character boundary.
std::string_view cut_utf8(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

// "report.csv" -> {"report", ".csv"}; a name without a dot after its first character has no extension.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

// `stem` + `middle` + `extension` within `max` bytes: the stem gives way
// first, then the extension (a name may be one long "extension").
std::string fit(std::string_view stem, std::string_view middle, std::string_view extension, std::size_t max) {
    if (middle.size() + extension.size() >= max) extension = cut_utf8(extension, max / 2);
    stem = cut_utf8(stem, max - middle.size() - extension.size());
    std::string out(stem);
    out += middle;
    out += extension;
    return out;
}

}  // namespace

std::string plain_file_name(std::string_view suggested) {
    const auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    std::string name;
    for (char c : suggested) name += is_control(static_cast<unsigned char>(c)) ? '_' : c;
    std::string_view view = name;
    while (!view.empty() && (view.front() == '.' || is_blank(view.front()))) view.remove_prefix(1);
    while (!view.empty() && is_blank(view.back())) view.remove_suffix(1);
    if (view.empty()) return std::string(kFallback);
    const auto [stem, extension] = split_extension(view);
    return fit(stem, {}, extension, kMaxDownloadName);
}

std::string numbered_name(std::string_view name, unsigned n) {
    if (n == 0) return std::string(name);
    const auto [stem, extension] = split_extension(name);
    // The moved file is complete: it takes the whole kMaxFileName, so a
    // plain name keeps its stem whole up to " (9999)".
    return fit(stem, fmt::format(" ({})", n), extension, kMaxFileName);
}

}  // namespace corvane::app
