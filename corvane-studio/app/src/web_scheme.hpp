#pragma once
// Serves the embedded web files under corvane://localhost/ with their MIME
// types and the Content-Security-Policy. UI thread.

#include <webkit2/webkit2.h>
#include "corvane-core/app/app_config.hpp"

#include <string_view>

namespace corvane::app {

inline constexpr std::string_view kScheme = "corvane";
inline constexpr std::string_view kEmbeddedOrigin = config::kEmbeddedOrigin;

//! Registers the scheme on `context`, as secure and CORS-enabled.
void register_web_scheme(WebKitWebContext* context);

}  // namespace corvane::app
