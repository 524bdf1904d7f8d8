#pragma once
// The path service of the page ("plugin:path|…"). Pure text operations on
// POSIX paths ('/' only): nothing here touches the file system, so no scope
// applies, and none of them follows links.
//
//   basename {path, ext?}     → the last component (trailing '/' ignored); with
//                               ext (".md") that suffix is cut off unless it is
//                               the whole name; error when there is none ("/", "")
//   dirname {path}            → everything before the last component: "/a/b" → "/a",
//                               "/a" → "/", "a" → "."; error for "/" and ""
//   extname {path}            → the extension without its dot: "a.tar.gz" → "gz";
//                               error when the name has none (".bashrc", "a.", "a")
//   is_absolute {path}        → boolean: starts with '/'
//   normalize {path}          → "." and ".." applied, repeated and trailing '/'
//                               dropped; ".." above "/" stays at "/", leading ".." of
//                               a relative path are kept; "" → "."
//   join {paths: [text…]}     → the parts joined with '/', then normalized (an
//                               absolute part does not restart the path)
//   resolve {paths: [text…]}  → from the last absolute part on (the current
//                               folder in front when there is none), normalized
//   resolve_directory {directory, path?}
//                             → the folder named by `directory`, with the relative
//                               `path` appended and normalized when given
//                               (an absolute `path`, or one that climbs out with
//                               "..", is refused).
//
// The folders of resolve_directory on Linux (XDG base directories;
// "$XDG_X or fallback": the variable when it is set to an absolute path):
//   home          $HOME (or the password database)
//   data, localData  $XDG_DATA_HOME or ~/.local/share
//   config        $XDG_CONFIG_HOME or ~/.config
//   cache         $XDG_CACHE_HOME or ~/.cache
//   appData, appLocalData  <data>/com.corvane.studio
//   appConfig     <config>/com.corvane.studio
//   appCache      <cache>/com.corvane.studio
//   appLog        <data>/com.corvane.studio/logs
//   document, download, desktop, picture, video, audio, public, template:
//                 the XDG user folders (XDG_DOCUMENTS_DIR … in the environment,
//                 else in <config>/user-dirs.dirs), else ~/Documents, ~/Downloads,
//                 ~/Desktop, ~/Pictures, ~/Videos, ~/Music, ~/Public, ~/Templates
//   font          <data>/fonts
//   executable    ~/.local/bin
//   runtime       $XDG_RUNTIME_DIR (error when unset)
//   temp          $TMPDIR or /tmp
//   resource      the folder of the running program
// Any other name is refused.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane-ipc/command_table.hpp"

namespace corvane::ipc {

//! The text operations behind the commands.
namespace paths {
std::string normalize(std::string_view path);
std::optional<std::string> basename(std::string_view path, std::string_view ext = {});
std::optional<std::string> dirname(std::string_view path);
std::optional<std::string> extname(std::string_view path);
std::string join(const std::vector<std::string>& parts);
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
//! The folder `name` (see above); the error text when unknown or not determinable.
quenza::Result<std::string, std::string> directory(std::string_view name);
}  // namespace paths

namespace commands {

Answer path_basename(const CommandEnv& env, const Args& args);
Answer path_dirname(const CommandEnv& env, const Args& args);
Answer path_extname(const CommandEnv& env, const Args& args);
Answer path_is_absolute(const CommandEnv& env, const Args& args);
Answer path_join(const CommandEnv& env, const Args& args);
Answer path_normalize(const CommandEnv& env, const Args& args);
Answer path_resolve(const CommandEnv& env, const Args& args);
Answer path_resolve_directory(const CommandEnv& env, const Args& args);

inline constexpr Param kPathText[] = {{"path", ArgType::Text}};
inline constexpr Param kPathBasename[] = {{"path", ArgType::Text}, {"ext", ArgType::Json}};
inline constexpr Param kPathParts[] = {{"paths", ArgType::Json}};
inline constexpr Param kPathDirectory[] = {{"directory", ArgType::Text}, {"path", ArgType::Json}};

}  // namespace commands
}  // namespace corvane::ipc
