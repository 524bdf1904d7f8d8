#pragma once
// Rejections of JSON request bodies, answered before a handler runs, in plain text.

#include <cstddef>
#include <string_view>

#include "http/message.hpp"
#include "quenza-model/json/read_error.hpp"

namespace quenza::api {

//! Largest JSON request body: 2 MiB.
inline constexpr std::size_t kJsonBodyLimit = 2 * 1024 * 1024;

//! application/json, or application/<anything>+json, parameters allowed.
bool is_json_content_type(std::string_view content_type) noexcept;

//! 415: the request does not say that its body is JSON.
Response unsupported_media_type();
//! 413: the body is larger than kJsonBodyLimit.
Response body_too_large();
//! 400: the body could not be received.
Response body_unreadable(std::string_view reason);
//! 400 for text that is not well-formed JSON, 422 for JSON that does not fit the record.
Response json_rejection(const JsonReadError& error);

}  // namespace quenza::api
