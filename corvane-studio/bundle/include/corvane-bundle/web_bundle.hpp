#pragma once
// The web files compiled into the shell. A generated source file (see
// corvane_embed_web_files in this folder's CMakeLists.txt) fills these types in
// with constant data and defines web_bundle(); nothing here allocates.

#include <cstddef>
#include <span>
#include <string_view>

#include "corvane-bundle/path_table.hpp"

namespace corvane::bundle {

struct WebFile {
    std::string_view path;         // URL path: "/index.html", "/assets/app.js"
    std::string_view mime_type;    // "text/html; charset=utf-8", "image/png", ...
    std::string_view brotli_body;  // the content, Brotli-compressed; shared by identical files
    std::size_t size = 0;          // length of the content once decompressed
};

struct WebBundle {
    std::span<const WebFile> files;  // sorted by path
    PathTableView table;
    //! Sources for the script-src directive, "sha256-<base64>": the inline
    //! scripts of /index.html in document order, then every .js file by path.
    std::span<const std::string_view> script_hashes;

    //! The file served at exactly this path (decoded, without query or
    //! fragment), or nullptr. Comparison is byte for byte, case included.
    const WebFile* find(std::string_view path) const noexcept;
};

//! The bundle linked into this program (defined by the generated source of
//! the library that corvane_embed_web_files made; one per program).
const WebBundle& web_bundle();

}  // namespace corvane::bundle
