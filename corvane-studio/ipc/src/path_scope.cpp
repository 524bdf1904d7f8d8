/*
 * Turns an absolute path into its physical form, without links or dot components as far as it
 * exists, and tests such paths against patterns. resolve_path walks the components one by one and
 * puts a link's target in front of what is still to be walked. path_matches resolves the folder
 * behind a pattern's variable in the same way, then compares component lists. It does not resolve
 * the path it is given, so callers should pass one that resolve_path returned.
 */
#include "corvane-ipc/path_scope.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "corvane-ipc/glob.hpp"
#include "io_error.hpp"

namespace corvane::ipc {
namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

// At the front the parts go in as one block, which keeps their order: "x/y" put before "b" gives
// x, y, b.
void push_components(std::string_view path, std::deque<std::string>& to, bool front) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty()) parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    if (front) to.insert(to.begin(), parts.begin(), parts.end());
    else to.insert(to.end(), parts.begin(), parts.end());
}

std::string joined(const std::vector<std::string>& components) {
    if (components.empty()) return "/";
    std::string out;
    for (const auto& c : components) {
        out += '/';
        out += c;
    }
    return out;
}

std::vector<std::string> components_of(const std::filesystem::path& absolute) {
    std::vector<std::string> out;
    for (const auto& part : absolute.relative_path()) {
        if (!part.empty()) out.push_back(part.string());
    }
    return out;
}

// The components of a pattern, its variable replaced by the resolved folder;
// none when the variable is unknown or unset.
std::optional<std::vector<std::string>> pattern_components(std::string_view pattern, const PathVariables& vars) {
    std::vector<std::string> out;
    if (!pattern.empty() && pattern.front() == '$') {
        const auto slash = pattern.find('/');
        const std::string_view name = pattern.substr(0, slash);
        const std::optional<std::filesystem::path>* base = nullptr;
        if (name == "$HOME") base = &vars.home;
        else if (name == "$APPDATA") base = &vars.app_data;
        if (base == nullptr || !base->has_value()) return std::nullopt;
        // Resolved because the paths compared with it are: if the home folder is itself a link,
        // its plain text would match none of them.
        auto resolved = resolve_path((*base)->string());
        if (!resolved) return std::nullopt;
        out = components_of(*resolved);
        pattern = slash == std::string_view::npos ? std::string_view{} : pattern.substr(slash);
    }
    std::deque<std::string> rest;
    push_components(pattern, rest, false);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

}  // namespace

quenza::Result<std::filesystem::path, PathProblem> resolve_path(std::string_view path) {
    // A zero byte is refused because the system calls below would stop at it and look up a shorter
    // path than the text says.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos)
        return quenza::make_err(PathProblem{PathProblem::Kind::NotAbsolute, {}});

    std::deque<std::string> pending;
    push_components(path, pending, false);
    std::vector<std::string> existing;  // physical, free of links
    std::vector<std::string> missing;   // below the deepest existing folder
    int links = 0;

    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".") continue;
        // Applied after earlier links are replaced, so it goes up from the target: with /a/l
        // leading to /b/c, "/a/l/../x" becomes "/b/x", not "/a/x". Once missing is empty again,
        // lookups on disk resume.
        if (part == "..") {
            if (!missing.empty()) missing.pop_back();
            else if (!existing.empty()) existing.pop_back();
            continue;
        }
        if (!missing.empty()) {
            missing.push_back(std::move(part));
            continue;
        }
        existing.push_back(std::move(part));
        const std::string candidate = joined(existing);
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0) {
            // Saved at once, before a later call can change errno.
            const int err = errno;
            existing.pop_back();
            // Not there (or below something that is no folder): judged as written.
            if (err == ENOENT || err == ENOTDIR) {
                // part was moved from above, so the name is cut out of candidate.
                missing.push_back(candidate.substr(candidate.rfind('/') + 1));
                continue;
            }
            return quenza::make_err(PathProblem{PathProblem::Kind::Unresolvable, detail::io_error_text(err)});
        }
        if (!S_ISLNK(st.st_mode)) continue;

        // Ends a loop, such as a link to itself, with an error after 40 replacements.
        if (++links > kMaxLinks)
            return quenza::make_err(PathProblem{PathProblem::Kind::Unresolvable, detail::io_error_text(ELOOP)});
        // The extra byte lets a target of the reported length fit with room to spare. Where the
        // size is given as 0, the first try has 257 bytes.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(candidate.c_str(), target.data(), target.size());
            if (n < 0)
                return quenza::make_err(PathProblem{PathProblem::Kind::Unresolvable, detail::io_error_text(errno)});
            // readlink cuts a long target without an error, so a full buffer may hold only a part
            // of it and is doubled for another try.
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        existing.pop_back();  // the link itself is replaced by its target
        // An absolute target starts again from the root; a relative one goes on from the folder
        // that holds the link.
        if (!target.empty() && target.front() == '/') existing.clear();
        push_components(target, pending, true);
    }
    existing.insert(existing.end(), missing.begin(), missing.end());
    return std::filesystem::path(joined(existing));
}

bool path_matches(std::string_view pattern, const std::filesystem::path& path, const PathVariables& vars) {
    const auto compiled = pattern_components(pattern, vars);
    // A pattern whose variable has no folder matches nothing.
    if (!compiled) return false;
    return glob_match(*compiled, components_of(path));
}

}  // namespace corvane::ipc
