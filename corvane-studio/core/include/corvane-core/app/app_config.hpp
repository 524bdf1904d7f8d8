#pragma once
// The application's configuration, compiled in.

#include <cstdint>
#include <string_view>

namespace corvane::config {

//! The origin of the embedded web files as the window loads them.
inline constexpr std::string_view kEmbeddedOrigin = "corvane://localhost";

inline constexpr std::string_view kPackageName = "corvane-studio";
inline constexpr std::string_view kProductName = "Corvane Studio";
inline constexpr std::string_view kIdentifier = "com.corvane.studio";
inline constexpr std::string_view kVersion = "0.70.0-alpha.2";
inline constexpr std::string_view kDescription = "Corvane Studio - AI-powered development workflows";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Corvane Studio";
inline constexpr int kMainWindowWidth = 1400;
inline constexpr int kMainWindowHeight = 900;
inline constexpr int kMainWindowMinWidth = 900;
inline constexpr int kMainWindowMinHeight = 600;

//! Default ports of the sidecars.
inline constexpr std::uint16_t kPrimaryBackendPort = 8765;
inline constexpr std::uint16_t kOpenCodePort = 4096;
inline constexpr std::uint16_t kDataGeneratorPort = 8766;
inline constexpr std::uint16_t kDataMigrationPort = 8767;

}  // namespace corvane::config
