#pragma once
// Percent-decoding of path segments and query strings.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenza::api {

//! Decodes %XX escapes (a malformed escape stays as written); with
//! `plus_is_space` a '+' becomes a blank, as in form-encoded query strings.
//! Nothing when the result is not valid UTF-8.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space = false);

//! The key=value pairs of a query string, decoded, in order ("a" alone gives an empty value).
//! Bytes that are not UTF-8 after decoding become U+FFFD, as browsers read forms.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

}  // namespace quenza::api
