#include "embed_support.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "corvane-bundle/path_table.hpp"

namespace corvane::bundle::embed {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
    return out;
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string extension_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return {};
    }
    return ascii_lower(path.substr(dot + 1));
}

quenza::Result<std::string, std::string> read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return quenza::make_err(fmt::format("cannot open {}", file.string()));
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        return quenza::make_err(fmt::format("cannot read {}", file.string()));
    }
    return std::move(content).str();
}

// C++ string literal text of arbitrary bytes: printable ASCII as is, the rest
// as three-digit octal escapes (which never swallow a following digit).
void append_escaped(std::string& out, std::string_view bytes) {
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += c;
        } else {
            out += '\\';
            out += static_cast<char>('0' + ((byte >> 6) & 7));
            out += static_cast<char>('0' + ((byte >> 3) & 7));
            out += static_cast<char>('0' + (byte & 7));
        }
    }
}

std::string cpp_literal(std::string_view bytes) {
    std::string out = "\"";
    append_escaped(out, bytes);
    out += '"';
    return out;
}

// A long literal, split over lines of about 100 characters.
void append_long_literal(std::string& out, std::string_view bytes) {
    constexpr std::size_t bytes_per_line = 64;
    if (bytes.empty()) {
        out += "    \"\"";
        return;
    }
    for (std::size_t at = 0; at < bytes.size(); at += bytes_per_line) {
        if (at != 0) {
            out += '\n';
        }
        out += "    \"";
        append_escaped(out, bytes.substr(at, bytes_per_line));
        out += '"';
    }
}

template <class T>
void append_number_list(std::string& out, const std::vector<T>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += (i % 16 == 0) ? "\n    " : " ";
        out += std::to_string(values[i]);
        out += ',';
    }
    out += '\n';
}

}  // namespace

quenza::Result<std::vector<SourceFile>, std::string> read_web_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        return quenza::make_err(fmt::format("{} is not a folder", folder.string()));
    }
    std::vector<SourceFile> files;
    std::filesystem::recursive_directory_iterator it(folder, ec);
    if (ec) {
        return quenza::make_err(fmt::format("cannot list {}: {}", folder.string(), ec.message()));
    }
    for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            return quenza::make_err(fmt::format("cannot list {}: {}", folder.string(), ec.message()));
        }
        if (!it->is_regular_file(ec)) {
            continue;
        }
        auto content = read_file(it->path());
        if (!content) {
            return quenza::make_err(std::move(content).error());
        }
        files.push_back(
            SourceFile{"/" + it->path().lexically_relative(folder).generic_string(), std::move(content).value()});
    }
    if (ec) {
        return quenza::make_err(fmt::format("cannot list {}: {}", folder.string(), ec.message()));
    }
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return files;
}

std::string_view mime_type_for(std::string_view path) {
    static const std::map<std::string, std::string_view, std::less<>> by_extension = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json; charset=utf-8"},
        {"map", "application/json; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml; charset=utf-8"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"ico", "image/x-icon"},
        {"webp", "image/webp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"wasm", "application/wasm"},
    };
    const auto found = by_extension.find(extension_of(path));
    return found == by_extension.end() ? std::string_view("application/octet-stream") : found->second;
}

bool is_text_mime_type(std::string_view mime_type) { return mime_type.find("charset=utf-8") != std::string_view::npos; }

std::vector<std::string_view> inline_scripts(std::string_view html) {
    const std::string lower = ascii_lower(html);
    const std::size_t n = html.size();
    std::vector<std::string_view> scripts;
    std::size_t pos = 0;
    while (pos < n) {
        const std::size_t lt = lower.find('<', pos);
        if (lt == std::string::npos) {
            break;
        }
        if (lower.compare(lt, 4, "<!--") == 0) {
            const std::size_t end = lower.find("-->", lt + 4);
            if (end == std::string::npos) {
                break;
            }
            pos = end + 3;
            continue;
        }
        const bool script_tag = lower.compare(lt, 7, "<script") == 0 && (lt + 7 == n || is_html_space(lower[lt + 7]) ||
                                                                         lower[lt + 7] == '>' || lower[lt + 7] == '/');
        if (!script_tag) {
            pos = lt + 1;
            continue;
        }

        // The start tag's attributes, up to the '>' that is not inside a quoted value.
        std::size_t i = lt + 7;
        bool has_src = false;
        bool tag_closed = false;
        while (i < n) {
            while (i < n && (is_html_space(lower[i]) || lower[i] == '/')) {
                ++i;
            }
            if (i >= n) {
                break;
            }
            if (lower[i] == '>') {
                ++i;
                tag_closed = true;
                break;
            }
            const std::size_t name_start = i;
            while (i < n && !is_html_space(lower[i]) && lower[i] != '=' && lower[i] != '>' && lower[i] != '/') {
                ++i;
            }
            if (i == name_start) {  // a lone '=': skip it
                ++i;
                continue;
            }
            if (std::string_view(lower).substr(name_start, i - name_start) == "src") {
                has_src = true;
            }
            std::size_t after_name = i;
            while (after_name < n && is_html_space(lower[after_name])) {
                ++after_name;
            }
            if (after_name < n && lower[after_name] == '=') {
                i = after_name + 1;
                while (i < n && is_html_space(lower[i])) {
                    ++i;
                }
                if (i < n && (lower[i] == '"' || lower[i] == '\'')) {
                    const std::size_t close = lower.find(lower[i], i + 1);
                    i = close == std::string::npos ? n : close + 1;
                } else {
                    while (i < n && !is_html_space(lower[i]) && lower[i] != '>') {
                        ++i;
                    }
                }
            }
        }
        if (!tag_closed) {
            break;
        }
        const std::size_t close = lower.find("</script", i);
        const std::size_t content_end = close == std::string::npos ? n : close;
        if (!has_src) {
            scripts.push_back(html.substr(i, content_end - i));
        }
        pos = close == std::string::npos ? n : close + 8;
    }
    return scripts;
}

std::string script_hash_source(std::string_view content) {
    static const bool sodium_ready = sodium_init() >= 0;
    (void)sodium_ready;  // SHA-256 works either way; init only picks faster code paths
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(content.data()), content.size());
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)> text{};
    sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
    return "sha256-" + std::string(text.data());
}

quenza::Result<std::string, std::string> brotli_compress(std::string_view content, bool text) {
    std::size_t capacity = BrotliEncoderMaxCompressedSize(content.size());
    if (capacity == 0) {
        if (!content.empty()) {
            return quenza::make_err(fmt::format("{} bytes are too many to compress", content.size()));
        }
        capacity = 16;
    }
    std::string out(capacity, '\0');
    std::size_t encoded_size = out.size();
    const bool ok = BrotliEncoderCompress(11, 22, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, content.size(),
                                          reinterpret_cast<const std::uint8_t*>(content.data()), &encoded_size,
                                          reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_TRUE;
    if (!ok) {
        return quenza::make_err(std::string("Brotli compression failed"));
    }
    out.resize(encoded_size);
    return out;
}

quenza::Result<PathTable, std::string> build_path_table(std::span<const std::string> paths) {
    const std::size_t n = paths.size();
    {
        std::vector<std::string_view> sorted(paths.begin(), paths.end());
        std::sort(sorted.begin(), sorted.end());
        const auto twin = std::adjacent_find(sorted.begin(), sorted.end());
        if (twin != sorted.end()) {
            return quenza::make_err(fmt::format("path {} appears twice", *twin));
        }
    }
    PathTable table;
    if (n == 0) {
        return table;
    }
    // About four paths per bucket, and a fifth of the slots left free so that
    // the last buckets (placed when the table is fullest) find room quickly.
    const std::size_t bucket_count = (n + 3) / 4;
    const std::size_t slot_count = n + n / 4 + 1;
    constexpr std::uint32_t max_displacement = 1u << 22;

    for (std::uint64_t attempt = 0; attempt < 64; ++attempt) {
        table.bucket_seed = bucket_seed_flag | attempt;
        table.displacements.assign(bucket_count, 0);
        table.slots.assign(slot_count, -1);

        std::vector<std::vector<std::size_t>> buckets(bucket_count);
        for (std::size_t i = 0; i < n; ++i) {
            buckets[path_hash(paths[i], table.bucket_seed) % bucket_count].push_back(i);
        }
        std::vector<std::size_t> order(bucket_count);
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

        bool placed_all = true;
        std::vector<std::size_t> chosen;
        for (std::size_t b : order) {
            const auto& members = buckets[b];
            if (members.empty()) {
                break;  // sorted by size: the rest are empty too
            }
            bool placed = false;
            for (std::uint32_t d = 0; d < max_displacement && !placed; ++d) {
                chosen.clear();
                placed = true;
                for (std::size_t i : members) {
                    const std::size_t slot = path_hash(paths[i], d) % slot_count;
                    if (table.slots[slot] != -1 || std::find(chosen.begin(), chosen.end(), slot) != chosen.end()) {
                        placed = false;
                        break;
                    }
                    chosen.push_back(slot);
                }
                if (placed) {
                    table.displacements[b] = d;
                    for (std::size_t k = 0; k < members.size(); ++k) {
                        table.slots[chosen[k]] = static_cast<std::int32_t>(members[k]);
                    }
                }
            }
            if (!placed) {
                placed_all = false;
                break;
            }
        }
        if (placed_all) {
            return table;
        }
    }
    return quenza::make_err(fmt::format("no lookup table found for {} paths", n));
}

quenza::Result<std::string, std::string> generate_bundle_source(std::span<const SourceFile> files) {
    for (std::size_t i = 1; i < files.size(); ++i) {
        if (!(files[i - 1].path < files[i].path)) {
            return quenza::make_err(fmt::format("paths are not sorted and distinct at {}", files[i].path));
        }
    }

    // One body per distinct content, numbered in order of first use.
    std::map<std::string_view, std::size_t> body_of_content;
    std::vector<std::size_t> body_of_file;
    std::vector<std::string> bodies;
    for (const SourceFile& file : files) {
        const auto [it, added] = body_of_content.try_emplace(file.content, bodies.size());
        if (added) {
            auto body = brotli_compress(file.content, is_text_mime_type(mime_type_for(file.path)));
            if (!body) {
                return quenza::make_err(fmt::format("{}: {}", file.path, body.error()));
            }
            bodies.push_back(std::move(body).value());
        }
        body_of_file.push_back(it->second);
    }

    std::vector<std::string> script_hashes;
    auto add_hash = [&](std::string_view content) {
        std::string hash = script_hash_source(content);
        if (std::find(script_hashes.begin(), script_hashes.end(), hash) == script_hashes.end()) {
            script_hashes.push_back(std::move(hash));
        }
    };
    for (const SourceFile& file : files) {
        if (file.path == "/index.html") {
            for (std::string_view script : inline_scripts(file.content)) {
                add_hash(script);
            }
        }
    }
    for (const SourceFile& file : files) {
        if (extension_of(file.path) == "js") {
            add_hash(file.content);
        }
    }

    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const SourceFile& file : files) {
        paths.push_back(file.path);
    }
    auto table = build_path_table(paths);
    if (!table) {
        return quenza::make_err(std::move(table).error());
    }

    std::string out;
    out += fmt::format("// Generated by embed_web_files: {} files, {} bodies. Do not edit.\n", files.size(),
                       bodies.size());
    out += "#include <cstdint>\n#include <span>\n#include <string_view>\n\n";
    out += "#include \"corvane-bundle/web_bundle.hpp\"\n\nnamespace {\n\n";
    out += "using corvane::bundle::WebFile;\n\n";

    for (std::size_t b = 0; b < bodies.size(); ++b) {
        out += fmt::format("constexpr char body_{}[] =\n", b);
        append_long_literal(out, bodies[b]);
        out += ";\n\n";
    }

    std::string files_span = "std::span<const WebFile>{}";
    if (!files.empty()) {
        out += "constexpr WebFile files[] = {\n";
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::size_t b = body_of_file[i];
            out += fmt::format("    {{{}, {}, {{body_{}, {}}}, {}}},\n", cpp_literal(files[i].path),
                               cpp_literal(mime_type_for(files[i].path)), b, bodies[b].size(), files[i].content.size());
        }
        out += "};\n\n";
        out += "constexpr std::uint32_t displacements[] = {";
        append_number_list(out, table->displacements);
        out += "};\n\nconstexpr std::int32_t slots[] = {";
        append_number_list(out, table->slots);
        out += "};\n\n";
        files_span = "files";
    }

    std::string hashes_span = "std::span<const std::string_view>{}";
    if (!script_hashes.empty()) {
        out += "constexpr std::string_view script_hashes[] = {\n";
        for (const std::string& hash : script_hashes) {
            out += "    " + cpp_literal(hash) + ",\n";
        }
        out += "};\n\n";
        hashes_span = "script_hashes";
    }
    out += "}  // namespace\n\nnamespace corvane::bundle {\n\n";
    out += "const WebBundle& web_bundle() {\n";
    out += "    static constexpr WebBundle bundle{\n";
    out += fmt::format("        {},\n", files_span);
    if (files.empty()) {
        out += "        PathTableView{},\n";
    } else {
        out += fmt::format("        PathTableView{{{:#x}ULL, displacements, slots}},\n", table->bucket_seed);
    }
    out += fmt::format("        {},\n", hashes_span);
    out += "    };\n    return bundle;\n}\n\n}  // namespace corvane::bundle\n";
    return out;
}

}  // namespace corvane::bundle::embed
