#pragma once

#include <string_view>

namespace quenza::api {

//! The program version: command line, start-up line and health answers.
inline constexpr std::string_view kVersion = "0.1.0";

}  // namespace quenza::api
