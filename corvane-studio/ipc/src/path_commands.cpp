/*
 * Answers questions about paths: it takes path text apart, puts it together, and finds the user's
 * standard folders. The functions in paths do the work, while those in commands check the
 * arguments and turn an empty or failed result into an error text. The text functions cut a path
 * at its slashes and do not look at the disk, so links are not followed and nothing needs to
 * exist. Folder lookup builds on environment variables and the home folder, and for folders such
 * as documents or music also on user-dirs.dirs.
 */
#include "corvane-ipc/path_commands.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "corvane-core/app/app_config.hpp"
#include "corvane-core/platform/home_dir.hpp"

namespace corvane::ipc {
namespace {

using quenza::json::Value;

// The parts are views into the caller's text, which must outlive them. Empty parts are dropped, so
// "/a//b/" gives "a" and "b"; the leading slash is lost too, and callers that care must test for
// it themselves.
std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (!part.empty()) out.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// A relative value counts as unset, and so does an empty one, whose first character is the
// terminating zero.
std::optional<std::string> env_dir(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v != '/') return std::nullopt;
    return paths::normalize(v);
}

quenza::Result<std::string, std::string> home() {
    const auto h = platform::home_dir();
    if (!h) return quenza::make_err(std::string("the home folder cannot be determined"));
    return paths::normalize(h->string());
}

// The home folder is asked for only when the variable gives nothing, so a set variable works even
// where no home can be found.
quenza::Result<std::string, std::string> base(const char* var, std::string_view fallback) {
    if (auto v = env_dir(var)) return *v;
    auto h = home();
    if (!h) return h;
    return paths::join({*h, std::string(fallback)});
}

// XDG_<KEY>_DIR from the environment, else from user-dirs.dirs ("$HOME/…" or absolute).
std::optional<std::string> user_dir(const std::string& key, const std::string& home_dir) {
    const std::string var = "XDG_" + key + "_DIR";
    if (auto v = env_dir(var.c_str())) return v;
    auto config = base("XDG_CONFIG_HOME", ".config");
    if (!config) return std::nullopt;
    std::ifstream in(*config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        // Only a line of the exact form NAME="value" counts. The length test makes room for the
        // equals sign and two quotes; without it a single quote could pass as both the opening and
        // the closing one.
        if (!line.starts_with(var + "=\"") || line.size() < var.size() + 3 || line.back() != '"') continue;
        std::string value = line.substr(var.size() + 2, line.size() - var.size() - 3);
        if (value.starts_with("$HOME")) value = home_dir + value.substr(5);
        // The first matching line decides: an unusable value ends the search, and the caller falls
        // back to its default name.
        if (value.empty() || value.front() != '/') return std::nullopt;
        return paths::normalize(value);
    }
    return std::nullopt;
}

Answer text_or(std::optional<std::string> value, std::string error) {
    if (!value) return quenza::make_err(std::move(error));
    return Value::string(*value);
}

// One element that is not a string rejects the whole array. An empty array passes and gives an
// empty list.
quenza::Result<std::vector<std::string>, std::string> parts_of(const Value& v, std::string_view command) {
    const auto bad = [&] {
        return quenza::make_err(
            fmt::format("invalid args `paths` for command `plugin:path|{}`: expected an array of strings", command));
    };
    if (!v.is_array()) return bad();
    std::vector<std::string> out;
    for (const Value& p : v.as_array()) {
        if (!p.is_string()) return bad();
        out.emplace_back(p.as_string());
    }
    return out;
}

}  // namespace

namespace paths {

// Works on the text alone. Above the root ".." has no effect, while a relative path keeps it:
// "/a/../../b" becomes "/b", but "a/../../b" becomes "../b". The result is never empty, as "."
// stands for nothing left.
std::string normalize(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> out;
    for (auto part : split(path)) {
        if (part == ".") continue;
        if (part == "..") {
            // A kept ".." must not be cancelled by the next one, or "../.." would shrink to ".".
            if (!out.empty() && out.back() != "..") out.pop_back();
            else if (!absolute) out.push_back(part);
            continue;
        }
        out.push_back(part);
    }
    std::string text = absolute ? "/" : "";
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) text += '/';
        text += out[i];
    }
    return text.empty() ? "." : text;
}

// ext is compared as given, dot included: "a.txt" with ".txt" gives "a", with "txt" it gives "a.".
// A name that equals ext stays whole, so the result is never empty.
std::optional<std::string> basename(std::string_view path, std::string_view ext) {
    const auto parts = split(path);
    if (parts.empty() || parts.back() == "." || parts.back() == "..") return std::nullopt;
    std::string name(parts.back());
    if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.resize(name.size() - ext.size());
    return name;
}

// Dot parts are not resolved here: "a/.." gives "a". A trailing slash does not count, so "/a/b/"
// gives "/a", and the root has no parent.
std::optional<std::string> dirname(std::string_view path) {
    const auto parts = split(path);
    if (parts.empty()) return std::nullopt;
    const bool absolute = path.front() == '/';
    if (parts.size() == 1) return std::string(absolute ? "/" : ".");
    std::string text = absolute ? "/" : "";
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (i > 0) text += '/';
        text += parts[i];
    }
    return text;
}

std::optional<std::string> extname(std::string_view path) {
    const auto name = basename(path);
    if (!name) return std::nullopt;
    const auto dot = name->rfind('.');
    // A leading dot marks no extension and a trailing one has nothing after it, so ".bashrc" and
    // "a." both give none; "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name->size()) return std::nullopt;
    return name->substr(dot + 1);
}

// A slash at the start of a later part does not start over: "/a" and "/b" give "/a/b", where
// resolve would give "/b".
std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (!text.empty()) text += '/';
        text += p;
    }
    return normalize(text);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
    std::size_t from = 0;
    bool absolute = false;
    // Searched from the end, because the last absolute part makes everything before it irrelevant:
    // "a", "/b", "c" gives "/b/c". Only when no part is absolute does cwd go in front.
    for (std::size_t i = parts.size(); i-- > 0;) {
        if (!parts[i].empty() && parts[i].front() == '/') {
            from = i;
            absolute = true;
            break;
        }
    }
    std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(from), parts.end());
    if (!absolute) rest.insert(rest.begin(), std::string(cwd));
    return join(rest);
}

quenza::Result<std::string, std::string> directory(std::string_view name) {
    const std::string id(config::kIdentifier);
    // An empty below is skipped by join, which then gives the application's own folder.
    const auto app = [&](const char* var, std::string_view fallback,
                         std::string_view below) -> quenza::Result<std::string, std::string> {
        auto b = base(var, fallback);
        if (!b) return b;
        return join({*b, id, std::string(below)});
    };
    if (name == "home") return home();
    if (name == "data" || name == "localData") return base("XDG_DATA_HOME", ".local/share");
    if (name == "config") return base("XDG_CONFIG_HOME", ".config");
    if (name == "cache") return base("XDG_CACHE_HOME", ".cache");
    if (name == "appData" || name == "appLocalData") return app("XDG_DATA_HOME", ".local/share", "");
    if (name == "appConfig") return app("XDG_CONFIG_HOME", ".config", "");
    if (name == "appCache") return app("XDG_CACHE_HOME", ".cache", "");
    if (name == "appLog") return app("XDG_DATA_HOME", ".local/share", "logs");
    if (name == "font") {
        auto b = base("XDG_DATA_HOME", ".local/share");
        if (!b) return b;
        return join({*b, "fonts"});
    }
    if (name == "executable") {
        auto h = home();
        if (!h) return h;
        return join({*h, ".local/bin"});
    }
    if (name == "runtime") {
        if (auto v = env_dir("XDG_RUNTIME_DIR")) return *v;
        return quenza::make_err(std::string("the runtime folder is not set (XDG_RUNTIME_DIR)"));
    }
    if (name == "temp") {
        if (auto v = env_dir("TMPDIR")) return *v;
        return std::string("/tmp");
    }
    if (name == "resource") {
        std::error_code ec;
        // The link leads to the running program's file, so the result does not depend on the
        // current folder.
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return quenza::make_err(fmt::format("the program's folder cannot be determined: {}", ec.message()));
        return normalize(exe.parent_path().string());
    }
    struct UserDir {
        std::string_view name, key, fallback;
    };
    static constexpr UserDir kUserDirs[] = {
        {"document", "DOCUMENTS", "Documents"}, {"download", "DOWNLOAD", "Downloads"},
        {"desktop", "DESKTOP", "Desktop"},      {"picture", "PICTURES", "Pictures"},
        {"video", "VIDEOS", "Videos"},          {"audio", "MUSIC", "Music"},
        {"public", "PUBLICSHARE", "Public"},    {"template", "TEMPLATES", "Templates"},
    };
    for (const auto& d : kUserDirs) {
        if (d.name != name) continue;
        // Needed before the lookup, both to replace $HOME in the user's file and to build the
        // fallback.
        auto h = home();
        if (!h) return h;
        if (auto v = user_dir(std::string(d.key), *h)) return *v;
        return join({*h, std::string(d.fallback)});
    }
    return quenza::make_err(fmt::format("unknown directory {}", name));
}

}  // namespace paths

namespace commands {

Answer path_basename(const CommandEnv&, const Args& args) {
    // Null means that no extension is to be taken off; any other value that is not a string is
    // refused.
    const Value& ext = args.json(1);
    if (!ext.is_null() && !ext.is_string())
        return quenza::make_err(
            std::string("invalid args `ext` for command `plugin:path|basename`: expected a string"));
    return text_or(paths::basename(args.text(0), ext.is_string() ? ext.as_string() : std::string_view{}),
                   fmt::format("path {} has no last component", args.text(0)));
}

Answer path_dirname(const CommandEnv&, const Args& args) {
    return text_or(paths::dirname(args.text(0)), fmt::format("path {} has no parent", args.text(0)));
}

Answer path_extname(const CommandEnv&, const Args& args) {
    return text_or(paths::extname(args.text(0)), fmt::format("path {} has no extension", args.text(0)));
}

Answer path_is_absolute(const CommandEnv&, const Args& args) {
    return Value::boolean(!args.text(0).empty() && args.text(0).front() == '/');
}

Answer path_join(const CommandEnv&, const Args& args) {
    auto parts = parts_of(args.json(0), "join");
    if (!parts) return quenza::make_err(std::move(parts).error());
    return Value::string(paths::join(*parts));
}

Answer path_normalize(const CommandEnv&, const Args& args) { return Value::string(paths::normalize(args.text(0))); }

Answer path_resolve(const CommandEnv&, const Args& args) {
    auto parts = parts_of(args.json(0), "resolve");
    if (!parts) return quenza::make_err(std::move(parts).error());
    // With an error code, a current folder that cannot be read becomes an error answer instead of
    // an exception.
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return quenza::make_err(fmt::format("the current folder cannot be determined: {}", ec.message()));
    return Value::string(paths::resolve(*parts, cwd.string()));
}

Answer path_resolve_directory(const CommandEnv&, const Args& args) {
    auto dir = paths::directory(args.text(0));
    if (!dir) return quenza::make_err(std::move(dir).error());
    const Value& path = args.json(1);
    if (path.is_null()) return Value::string(*dir);
    if (!path.is_string())
        return quenza::make_err(
            std::string("invalid args `path` for command `plugin:path|resolve_directory`: expected a string"));
    // Normalized before the test so that a ".." inside the text comes to the front: "a/../../b"
    // turns into "../b" and is refused, while "a/../b" is just "b". The front() below relies on
    // normalize never returning an empty text.
    const std::string rel = paths::normalize(path.as_string());
    if (rel.front() == '/' || rel == ".." || rel.starts_with("../"))
        return quenza::make_err(fmt::format("path {} must stay inside the folder", path.as_string()));
    return Value::string(paths::join({*dir, rel}));
}

}  // namespace commands
}  // namespace corvane::ipc
