#pragma once
// File-system paths as the capability check judges them: made absolute and
// physical first (".." applied after each symbolic link is replaced by its
// target), then matched against patterns such as "$HOME/**" or "**/.markview".

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quenza-model/result.hpp"

namespace corvane::ipc {

struct PathProblem {
    enum class Kind : std::uint8_t {
        NotAbsolute,   //!< relative or empty
        Unresolvable,  //!< a component could not be examined, or too many links
    } kind;
    std::string detail;  //!< the I/O error's text for Unresolvable
};

//! The path `path` leads to: every symbolic link on the way (the last
//! component included) replaced by its target, "." and ".." applied to the
//! physical folders. The part below the deepest existing folder is taken as
//! written, with its own "." and ".." applied.
quenza::Result<std::filesystem::path, PathProblem> resolve_path(std::string_view path);

//! The folders a pattern may start with.
struct PathVariables {
    std::optional<std::filesystem::path> home;      //!< $HOME
    std::optional<std::filesystem::path> app_data;  //!< $APPDATA
};

//! Whether the resolved absolute path `path` matches `pattern` ("**",
//! "$HOME/**", "**/.markview/**" …). A pattern whose variable is not set
//! matches nothing; variables stand for their resolved folders.
bool path_matches(std::string_view pattern, const std::filesystem::path& path, const PathVariables& vars);

}  // namespace corvane::ipc
