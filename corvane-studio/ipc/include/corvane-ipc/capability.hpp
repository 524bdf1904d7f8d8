#pragma once
// What the page may call, checked before any call runs:
//   - only window "main" and only pages of the allowed origins get IPC at all;
//   - the shell's own commands (the command table) are allowed;
//   - framework services "plugin:<area>|<command>" only when listed below;
//   - the file-system commands only on paths their patterns allow (never the
//     shell's credential files), the HTTP fetch only to loopback and to the
//     API base URLs.
// Names that are neither pass the check and are answered as unknown.

#include <array>
#include "corvane-core/app/app_config.hpp"
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane-ipc/call.hpp"
#include "corvane-ipc/path_scope.hpp"
#include "corvane-ipc/url.hpp"
#include "quenza-model/result.hpp"

namespace corvane::ipc {

//! Origin of the embedded web files.
inline constexpr std::string_view kEmbeddedOrigin = config::kEmbeddedOrigin;

//! The AI model providers and the code-hosting service that fetch may reach.
inline constexpr std::array<std::string_view, 3> kApiBaseUrls = {
    "https://api.anthropic.com",
    "https://api.openai.com",
    "https://api.github.com",
};

//! Prefix of the framework services' command names.
inline constexpr std::string_view kServicePrefix = "plugin:";

struct CapabilitySettings {
    std::string window = "main";       //!< the only window that gets IPC
    std::vector<std::string> origins;  //!< page origins that get IPC
    PathVariables vars;                //!< $HOME and $APPDATA of the path patterns
    //! Never reachable through the file-system commands, whatever the pattern.
    std::vector<std::filesystem::path> protected_files;
    //! Fetch may reach everything below these, besides loopback.
    std::vector<std::string> api_base_urls;

    //! The shell's settings: the embedded files' origin, or `dev_server_origin`
    //! in development mode; $HOME the home folder; $APPDATA
    //! $XDG_DATA_HOME/com.corvane.studio (~/.local/share/… without it); the
    //! credential files of `.corvane`; kApiBaseUrls.
    static CapabilitySettings for_shell(std::optional<std::string> dev_server_origin = std::nullopt);
};

//! The credential files of the shell in `corvane_dir`.
std::vector<std::filesystem::path> credential_files(const std::filesystem::path& corvane_dir);

//! Whether the framework service `command` ("plugin:fs|exists") is listed for the main window.
bool service_listed(std::string_view command);

class Capability {
public:
    explicit Capability(CapabilitySettings settings);

    //! Nothing when `call` may go on to the dispatcher; else the refusal text.
    quenza::Result<void, std::string> check(const Call& call) const;

    const CapabilitySettings& settings() const noexcept { return settings_; }

    //! Whether "plugin:http|fetch" may reach `url` (also each redirect hop and
    //! the final URL): nothing when it may, else the refusal text, which does
    //! not repeat the URL.
    quenza::Result<void, std::string> check_fetch_url(std::string_view url) const;

private:
    quenza::Result<void, std::string> check_path(std::string_view command, std::span<const std::string_view> patterns,
                                                 const quenza::json::Value& args) const;
    quenza::Result<void, std::string> check_url(std::string_view command, const quenza::json::Value& args) const;
    quenza::Result<void, std::string> judge_url(std::string_view command, std::string_view url) const;
    bool is_protected(const std::filesystem::path& resolved) const;

    CapabilitySettings settings_;
    std::vector<std::string> origins_;  // normalised
    std::vector<UrlPattern> fetch_scope_;
};

}  // namespace corvane::ipc
