#pragma once
// The build-time side of the web bundle: reading a folder of web files and
// writing the C++ source that embeds them. Used by the embed_web_files tool
// (and its tests); the shell itself never links this.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quenza-model/result.hpp"

namespace corvane::bundle::embed {

struct SourceFile {
    std::string path;     // URL path, "/" + the path relative to the folder with '/' separators
    std::string content;  // raw bytes
};

//! Every regular file under `folder` (recursively), sorted by URL path.
quenza::Result<std::vector<SourceFile>, std::string> read_web_folder(const std::filesystem::path& folder);

//! MIME type by extension (case-insensitive); text types carry "; charset=utf-8".
std::string_view mime_type_for(std::string_view path);

//! Whether a MIME type is text (compressed in Brotli's text mode).
bool is_text_mime_type(std::string_view mime_type);

//! The contents of the <script> elements of an HTML document that have no src
//! attribute, in document order. Scripts inside comments are skipped; an
//! unclosed script runs to the end of the document.
std::vector<std::string_view> inline_scripts(std::string_view html);

//! "sha256-<base64 of the SHA-256 of content>", a script-src source without its quotes.
std::string script_hash_source(std::string_view content);

//! Brotli at quality 11, window 22.
quenza::Result<std::string, std::string> brotli_compress(std::string_view content, bool text);

struct PathTable {
    std::uint64_t bucket_seed = 0;
    std::vector<std::uint32_t> displacements;
    std::vector<std::int32_t> slots;
};

//! A table in which every path gets a slot of its own (see path_table.hpp);
//! index i of the table is paths[i]. Paths must be distinct.
quenza::Result<PathTable, std::string> build_path_table(std::span<const std::string> paths);

//! The C++ source defining corvane::bundle::web_bundle() over these files
//! (sorted by path, distinct paths). The same files give the same text.
quenza::Result<std::string, std::string> generate_bundle_source(std::span<const SourceFile> files);

}  // namespace corvane::bundle::embed
