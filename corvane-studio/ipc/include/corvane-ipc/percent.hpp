#pragma once
// Percent-encoding, as addresses and the shell's own encoded texts use it:
// a byte written as '%' and two hex digits. Plain functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::ipc::percent {

//! The byte that `text` holds at `pos`, "%XX" read as the byte it stands
//! for, and how many characters of `text` it takes (3 or 1); a '%' not
//! followed by two hex digits stands for itself.
std::pair<char, std::size_t> decode_at(std::string_view text, std::size_t pos);

//! `text` with each "%XX" read as the byte it stands for ("%61ttach" ->
//! "attach"); a '%' not followed by two hex digits stays as it is.
std::string decoded(std::string_view text);

//! Appends `text` to `out`, each byte for which `keep` is false written as
//! "%XX" (upper-case hex digits).
void append_encoded(std::string& out, std::string_view text, bool (*keep)(char));

}  // namespace corvane::ipc::percent
