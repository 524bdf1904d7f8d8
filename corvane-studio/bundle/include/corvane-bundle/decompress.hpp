#pragma once
// Brotli decompression of embedded bodies.

#include <cstddef>
#include <string>
#include <string_view>

#include "corvane-bundle/web_bundle.hpp"
#include "quenza-model/result.hpp"

namespace corvane::bundle {

//! Decompresses a Brotli stream that must hold exactly `expected_size` bytes.
//! Errors: a damaged or truncated stream, trailing bytes after its end, or a
//! content length other than the expected one.
quenza::Result<std::string, std::string> decompress(std::string_view brotli, std::size_t expected_size);

//! The content of an embedded file.
quenza::Result<std::string, std::string> decompress(const WebFile& file);

}  // namespace corvane::bundle
