#pragma once
// The error value of the routes and its JSON answer.

#include <cstdint>
#include <optional>
#include <string>

#include "http/message.hpp"

namespace quenza::api {

struct ApiError {
    std::uint16_t status = 500;
    std::string error;
    std::optional<std::string> details;
};

//! {"error": ..., "details": ...} with the error's status; "details" only when present.
Response error_response(const ApiError& error);

}  // namespace quenza::api
