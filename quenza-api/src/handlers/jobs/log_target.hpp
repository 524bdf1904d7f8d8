#pragma once

#include <string_view>

namespace quenza::api {

//! Log target of the run routes and their background tasks.
inline constexpr std::string_view kJobsTarget = "quenza_api::handlers::jobs";

}  // namespace quenza::api
