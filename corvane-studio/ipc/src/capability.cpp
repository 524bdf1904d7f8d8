/*
 * Decides whether a call from the page may run. The window label and origin must fit the settings,
 * and a framework service must also stand in the area lists below. File-system commands with a
 * scope then have their path resolved, held against the credential files and matched to patterns;
 * the http fetch has its URL parsed and matched to patterns prepared by the constructor. The first
 * failing step ends the check with a refusal text, and a service, path or URL that nothing grants
 * is refused. Checks leave the stored settings unchanged, but path checks also consult the file
 * system.
 */
#include "corvane-ipc/capability.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "corvane-core/app/app_config.hpp"
#include "corvane-core/platform/home_dir.hpp"
#include "corvane-ipc/args.hpp"
#include "corvane-ipc/command_table.hpp"
#include "corvane-ipc/errors.hpp"

namespace corvane::ipc {
namespace {

using Names = std::span<const std::string_view>;

// The framework services the main window may call, by area.
constexpr std::string_view kApp[] = {"bundle_type", "identifier",       "name", "register_listener", "remove_listener",
                                     "version",     "framework_version"};
constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
// A listing only permits a call. Serving it is up to the command table, which has no rows for the
// image, menu and tray areas.
constexpr std::string_view kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenu[] = {"append",
                                      "create_default",
                                      "get",
                                      "insert",
                                      "is_checked",
                                      "is_enabled",
                                      "items",
                                      "new",
                                      "popup",
                                      "prepend",
                                      "remove",
                                      "remove_at",
                                      "set_accelerator",
                                      "set_as_app_menu",
                                      "set_as_help_menu_for_nsapp",
                                      "set_as_window_menu",
                                      "set_as_windows_menu_for_nsapp",
                                      "set_checked",
                                      "set_enabled",
                                      "set_icon",
                                      "set_text",
                                      "text"};
constexpr std::string_view kPath[] = {"basename", "dirname",   "extname", "is_absolute",
                                      "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kResources[] = {"close"};
constexpr std::string_view kTray[] = {"get_by_id",
                                      "new",
                                      "remove_by_id",
                                      "set_icon",
                                      "set_icon_as_template",
                                      "set_menu",
                                      "set_show_menu_on_left_click",
                                      "set_temp_dir_path",
                                      "set_title",
                                      "set_tooltip",
                                      "set_visible"};
constexpr std::string_view kWebview[] = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                         "webview_size"};
constexpr std::string_view kWindow[] = {"available_monitors",
                                        "current_monitor",
                                        "cursor_position",
                                        "get_all_windows",
                                        "inner_position",
                                        "inner_size",
                                        "internal_toggle_maximize",
                                        "is_always_on_top",
                                        "is_closable",
                                        "is_decorated",
                                        "is_enabled",
                                        "is_focused",
                                        "is_fullscreen",
                                        "is_maximizable",
                                        "is_maximized",
                                        "is_minimizable",
                                        "is_minimized",
                                        "is_resizable",
                                        "is_visible",
                                        "monitor_from_point",
                                        "outer_position",
                                        "outer_size",
                                        "primary_monitor",
                                        "scale_factor",
                                        "theme",
                                        "title"};
constexpr std::string_view kClipboard[] = {"read_text", "write_text"};
constexpr std::string_view kDialog[] = {"ask", "confirm", "message", "open", "save"};
// The first of two gates for file access. A command that takes a path also needs a row in
// kFsScopes, because check passes a listed name without such a row and never looks at its path.
// Here only read_text_file_lines_next is without one.
constexpr std::string_view kFs[] = {"exists",
                                    "mkdir",
                                    "open",
                                    "read",
                                    "read_dir",
                                    "read_file",
                                    "read_text_file",
                                    "read_text_file_lines",
                                    "read_text_file_lines_next",
                                    "write",
                                    "write_file",
                                    "write_text_file"};
constexpr std::string_view kGlobalShortcut[] = {"register", "unregister"};
// Only fetch has its "url" argument judged by check; the other four pass on this listing alone.
constexpr std::string_view kHttp[] = {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"};
constexpr std::string_view kNotification[] = {"batch",
                                              "cancel",
                                              "check_permissions",
                                              "create_channel",
                                              "delete_channel",
                                              "get_active",
                                              "get_pending",
                                              "is_permission_granted",
                                              "list_channels",
                                              "notify",
                                              "permission_state",
                                              "register_action_types",
                                              "register_listener",
                                              "remove_active",
                                              "request_permission",
                                              "show"};
constexpr std::string_view kOs[] = {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"};
constexpr std::string_view kProcess[] = {"exit", "restart"};
constexpr std::string_view kShell[] = {"open"};

struct Area {
    std::string_view name;
    Names commands;
};
// An array above grants nothing until it has a row here. The name must be spelled as in the call,
// such as "global-shortcut" with its hyphen.
constexpr Area kAreas[] = {
    {"app", kApp},
    {"event", kEvent},
    {"image", kImage},
    {"menu", kMenu},
    {"path", kPath},
    {"resources", kResources},
    {"tray", kTray},
    {"webview", kWebview},
    {"window", kWindow},
    {"clipboard", kClipboard},
    {"dialog", kDialog},
    {"fs", kFs},
    {"global-shortcut", kGlobalShortcut},
    {"http", kHttp},
    {"notification", kNotification},
    {"os", kOs},
    {"process", kProcess},
    {"shell", kShell},
};

// Path patterns of the file-system commands that take a "path". A command
// listed here with no pattern is refused every path; a command not listed
// takes no path (it works on a handle that an allowed call opened).
constexpr std::string_view kAnywhere[] = {"**"};
// $APPDATA and $HOME refer to the vars that check_path hands to path_matches with each pattern.
constexpr std::string_view kReadScope[] = {"$APPDATA/**", "$HOME/.corvane/**"};
// One matching pattern is enough, so entries add up and their order does not change the verdict.
// Narrowing a scope means removing its widest entry.
constexpr std::string_view kWriteScope[] = {"**", "$APPDATA/**", "$HOME/.corvane/**"};
constexpr std::string_view kFolderScope[] = {"**", "$HOME/**", "**/.markview"};
constexpr std::string_view kReadFileScope[] = {"**", "$HOME/**"};
constexpr std::string_view kTextFileScope[] = {"**", "$HOME/**", "**/.markview/**"};
constexpr std::string_view kExistsScope[] = {"**", "$HOME/**", "**/.markview", "**/.markview/**"};

struct FsScope {
    std::string_view command;
    Names patterns;
};
// fs_scope takes the first row with a command's name, so a second row for the same command would
// have no effect.
constexpr FsScope kFsScopes[] = {
    {"open", kAnywhere},           {"write_file", kAnywhere},          {"read", kReadScope},
    {"write", kWriteScope},        {"read_dir", kFolderScope},         {"mkdir", kFolderScope},
    {"read_file", kReadFileScope}, {"read_text_file", kTextFileScope}, {"write_text_file", kTextFileScope},
    {"exists", kExistsScope},      {"read_text_file_lines", {}},
};

// Names just the member to be judged; others in the payload, such as options, are ignored by the
// check.
constexpr Param kPathParam[] = {{"path", ArgType::Text}};
constexpr Param kUrlParam[] = {{"url", ArgType::Text}};

struct ServiceName {
    std::string_view area;
    std::string_view command;
};

// "plugin:fs|exists" -> {"fs", "exists"}.
std::optional<ServiceName> split_service(std::string_view name) {
    if (!name.starts_with(kServicePrefix)) return std::nullopt;
    name.remove_prefix(kServicePrefix.size());
    // The first bar splits the name: "plugin:fs|a|b" gives "fs" and "a|b", which no area lists,
    // and "plugin:fs" gives none.
    const auto bar = name.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    return ServiceName{name.substr(0, bar), name.substr(bar + 1)};
}

// Null means that no path check applies. That differs from a row with empty patterns, which
// refuses every path.
const FsScope* fs_scope(std::string_view command) {
    for (const auto& scope : kFsScopes) {
        if (scope.command == command) return &scope;
    }
    return nullptr;
}

// A variable set to the empty string counts as unset.
std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

// Only joins names, without looking at the disk, so a file that does not exist yet is protected by
// its path as well.
std::vector<std::filesystem::path> credential_files(const std::filesystem::path& corvane_dir) {
    return {corvane_dir / "credentials.json", corvane_dir / "credential-backend.json", corvane_dir / "credential.key"};
}

// Collects the settings from the environment. With XDG_DATA_HOME unset and the home directory
// /home/u, app_data becomes /home/u/.local/share followed by kIdentifier; with neither known, it
// is not assigned. A given development origin replaces the embedded one, so the two are not
// accepted together.
CapabilitySettings CapabilitySettings::for_shell(std::optional<std::string> dev_server_origin) {
    CapabilitySettings s;
    s.origins.push_back(dev_server_origin ? std::move(*dev_server_origin) : std::string(kEmbeddedOrigin));
    s.vars.home = platform::home_dir();
    auto data_home = env_path("XDG_DATA_HOME");
    // The XDG base directory rules call for relative paths to be ignored; the fallback under the
    // home directory then applies.
    if (data_home && !data_home->is_absolute()) data_home.reset();
    if (!data_home && s.vars.home) data_home = *s.vars.home / ".local" / "share";
    if (data_home) s.vars.app_data = *data_home / config::kIdentifier;
    std::error_code ec;
    auto corvane_dir = std::filesystem::absolute(platform::corvane_dir(), ec);
    // On failure this overload of absolute returns an empty path, which would turn the protected
    // files into bare names.
    if (ec) corvane_dir = platform::corvane_dir();
    s.protected_files = credential_files(corvane_dir);
    s.api_base_urls.assign(kApiBaseUrls.begin(), kApiBaseUrls.end());
    return s;
}

// Compares exactly and within one area, so a command allowed under "os" is not thereby allowed
// under "app". Names without the prefix or the bar are not listed.
bool service_listed(std::string_view command) {
    const auto name = split_service(command);
    if (!name) return false;
    for (const auto& area : kAreas) {
        if (area.name != name->area) continue;
        for (auto c : area.commands) {
            if (c == name->command) return true;
        }
    }
    return false;
}

Capability::Capability(CapabilitySettings settings) : settings_(std::move(settings)) {
    for (const auto& origin : settings_.origins) {
        // Normalised by the same function as the caller's origin in check, so that the two compare
        // as plain strings. Entries without an origin are dropped; if none is left, every call is
        // refused.
        if (auto normalised = origin_of(origin)) origins_.push_back(std::move(*normalised));
    }
    std::vector<std::string> patterns = {"http://localhost:*/**", "http://127.0.0.1:*/**"};
    for (const auto& base : settings_.api_base_urls) {
        std::string_view b = base;
        while (b.ends_with('/')) b.remove_suffix(1);
        patterns.push_back(std::string(b) + "/**");
    }
    for (const auto& p : patterns) {
        // A base URL that is no URL grants nothing.
        if (auto pattern = UrlPattern::parse(p)) fetch_scope_.push_back(std::move(pattern).value());
    }
}

// The order matters: window and origin are tested before the command name, so they bind the
// shell's own commands too. Those then pass without a listing, while a service goes on to the area
// lists and, for fs and http fetch, to its argument.
quenza::Result<void, std::string> Capability::check(const Call& call) const {
    if (call.window != settings_.window) return quenza::make_err(errors::window_refused(call.window));
    // A caller whose origin cannot be read is refused like one with a foreign origin.
    const auto origin = origin_of(call.origin);
    if (!origin || std::find(origins_.begin(), origins_.end(), *origin) == origins_.end())
        return quenza::make_err(errors::origin_refused());

    // Framework services are judged by the capability even when the shell
    // serves them itself; the shell's own commands are always allowed.
    if (!call.command.starts_with(kServicePrefix)) return {};  // unknown names are answered as such
    const auto service = split_service(call.command);
    if (!service || !service_listed(call.command)) return quenza::make_err(errors::not_in_capability(call.command));

    if (service->area == "fs") {
        if (const FsScope* scope = fs_scope(service->command))
            return check_path(call.command, scope->patterns, call.args);
    } else if (service->area == "http" && service->command == "fetch") {
        return check_url(call.command, call.args);
    }
    return {};
}

// Judges the resolved path, so the patterns see where the path leads and not how it was written,
// while refusals quote the caller's own spelling. A missing or non-text "path" is refused with the
// error of decode_args.
quenza::Result<void, std::string> Capability::check_path(std::string_view command,
                                                         std::span<const std::string_view> patterns,
                                                         const quenza::json::Value& args) const {
    auto decoded = decode_args(command, kPathParam, args);
    if (!decoded) return quenza::make_err(std::move(decoded).error());
    const std::string& path = decoded->text(0);
    auto resolved = resolve_path(path);
    if (!resolved) {
        if (resolved.error().kind == PathProblem::Kind::NotAbsolute)
            return quenza::make_err(errors::path_refused(command, path, "is not absolute"));
        return quenza::make_err(errors::path_refused(command, path, "cannot be resolved: " + resolved.error().detail));
    }
    // Must come before the patterns: a scope with "**" could otherwise grant the credential files.
    if (is_protected(*resolved)) return quenza::make_err(errors::path_refused(command, path, "is protected"));
    for (auto pattern : patterns) {
        if (path_matches(pattern, *resolved, settings_.vars)) return {};
    }
    return quenza::make_err(errors::path_refused(command, path, "is outside the allowed scope"));
}

// Compares by path and then by device and inode number. The path comparison also works while the
// file does not exist; the inode comparison needs both files present and catches a second name
// that resolving cannot reveal.
bool Capability::is_protected(const std::filesystem::path& resolved) const {
    struct stat target {};
    const bool target_exists = ::stat(resolved.c_str(), &target) == 0;
    for (const auto& file : settings_.protected_files) {
        // Resolved like the requested path, since a link in the directory part would otherwise
        // make equal files differ in spelling.
        auto protected_path = resolve_path(file.string());
        if (protected_path && *protected_path == resolved) return true;
        // The same file under another name (a hard link).
        struct stat st {};
        if (target_exists && ::stat(file.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
            return true;
    }
    return false;
}

quenza::Result<void, std::string> Capability::check_url(std::string_view command,
                                                        const quenza::json::Value& args) const {
    auto decoded = decode_args(command, kUrlParam, args);
    if (!decoded) return quenza::make_err(std::move(decoded).error());
    return judge_url(command, decoded->text(0));
}

// Applies the same verdict to a bare URL, without a payload to decode; refusals name the fetch
// command.
quenza::Result<void, std::string> Capability::check_fetch_url(std::string_view url) const {
    return judge_url("plugin:http|fetch", url);
}

quenza::Result<void, std::string> Capability::judge_url(std::string_view command, std::string_view text) const {
    auto url = parse_url(text);
    if (!url) {
        return quenza::make_err(errors::url_refused(
            command, url.error() == UrlProblem::UserInfo ? "must not carry user information" : "is not a valid URL"));
    }
    for (const auto& pattern : fetch_scope_) {
        if (pattern.matches(*url)) return {};
    }
    return quenza::make_err(errors::url_refused(command, "is outside the allowed scope"));
}

}  // namespace corvane::ipc
