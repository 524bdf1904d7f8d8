#pragma once
// The file-system service of the page ("plugin:fs|…").
//
// Every path argument is absolute. The capability judges it before the call
// gets here; the body resolves it again (links replaced by their targets, ".."
// applied), judges the resolved path once more with the shell's capability and
// then opens exactly that path one component at a time without following any
// link (O_NOFOLLOW on every component). A link that appears after the path was
// judged therefore makes the call fail instead of redirecting it. Only regular
// files are read or written (no devices or FIFOs), and the shell's credential
// files are refused also when reached under another name (hard link).
//
// Bytes travel as standard base64 text (RFC 4648, with padding) in both
// directions; texts as JSON strings (UTF-8; a file that is not valid UTF-8
// fails read_text_file). New files get mode 0644 and new folders 0755, both
// as the umask allows. Every command runs on the blocking pool.
//
// Commands, arguments → answer:
//   exists          {path}                                → boolean
//   mkdir           {path, options?: {recursive?}}        → null (recursive: missing parents
//                                                            are created, an existing folder is fine)
//   read_dir        {path}                                → [{name, isDirectory, isFile, isSymlink}],
//                                                            sorted by name; the entry's own type
//                                                            (a link is isSymlink only)
//   read_file       {path}                                → base64 of the whole file (at most 64 MiB)
//   read_text_file  {path}                                → string (at most 64 MiB)
//   read_text_file_lines {path}                           → handle id of a line reader
//   read_text_file_lines_next {rid}                       → the next line without its "\n" (and a
//                                                            "\r" before it), or null at the end,
//                                                            after which the reader is closed
//   open            {path, options?: {read?, write?, append?, truncate?, create?, createNew?}}
//                                                         → handle id (options default to {read:true})
//   read            {rid, path, len}                      → base64 of up to len bytes (len at most
//                                                            16 MiB) from the handle's position;
//                                                            "" at the end of the file
//   write           {rid, path, data}                     → number of bytes written (data: base64)
//   write_file      {path, data, options?: {append?, create?, createNew?}}
//                                                         → null (data: base64; create defaults to true;
//                                                            without append the file is truncated)
//   write_text_file {path, contents, options?: as write_file} → null
//   plugin:resources|close {rid}                          → null: closes a file handle or line reader
//                                                            (or drops a fetch request of the http service,
//                                                            or anything else the document holds by an id)
//
// The handle operations read and write take the path the handle was opened
// with besides its id: the capability judges that path by their own scope
// (narrower than open's), and the body refuses a handle that was not opened
// on the same resolved path.
//
// Handles belong to the document that opened them (page_resources.hpp): only
// its calls reach them, and they are closed when it goes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane-ipc/command_table.hpp"

namespace corvane::ipc {

//! Standard base64 with padding.
std::string base64_encode(std::string_view bytes);
//! None when `text` is not standard base64 with correct padding.
std::optional<std::string> base64_decode(std::string_view text);

//! How many file handles and line readers are open, of every document.
std::size_t open_file_handles();

namespace fs_detail {
//! Opens the absolute path `resolved` component by component from "/" with
//! O_NOFOLLOW, the folders as O_PATH; `flags`/`mode` apply to the last
//! component. The fd, or the errno (ELOOP when a component is a link).
struct Opened {
    int fd = -1;
    int err = 0;
};
Opened open_no_follow(const std::filesystem::path& resolved, int flags, unsigned mode = 0644);

//! Splits text into lines as read_text_file_lines_next does.
class LineSplitter {
public:
    void feed(std::string_view bytes) { pending_ += bytes; }
    //! The next complete line; with `at_end`, also the last line without "\n".
    std::optional<std::string> next(bool at_end);

private:
    std::string pending_;
};
}  // namespace fs_detail

namespace commands {

Task<Answer> fs_exists(CommandEnv env, Args args);
Task<Answer> fs_mkdir(CommandEnv env, Args args);
Task<Answer> fs_read_dir(CommandEnv env, Args args);
Task<Answer> fs_read_file(CommandEnv env, Args args);
Task<Answer> fs_read_text_file(CommandEnv env, Args args);
Task<Answer> fs_read_text_file_lines(CommandEnv env, Args args);
Task<Answer> fs_read_text_file_lines_next(CommandEnv env, Args args);
Task<Answer> fs_open(CommandEnv env, Args args);
Task<Answer> fs_read(CommandEnv env, Args args);
Task<Answer> fs_write(CommandEnv env, Args args);
Task<Answer> fs_write_file(CommandEnv env, Args args);
Task<Answer> fs_write_text_file(CommandEnv env, Args args);
Answer resources_close(const CommandEnv& env, const Args& args);

//! Argument lists of the rows, in the order the bodies read them.
inline constexpr Param kFsPath[] = {{"path", ArgType::Text}};
inline constexpr Param kFsPathOptions[] = {{"path", ArgType::Text}, {"options", ArgType::Json}};
inline constexpr Param kFsRid[] = {{"rid", ArgType::Count}};
inline constexpr Param kFsRead[] = {{"rid", ArgType::Count}, {"path", ArgType::Text}, {"len", ArgType::Count}};
inline constexpr Param kFsWrite[] = {{"rid", ArgType::Count}, {"path", ArgType::Text}, {"data", ArgType::Text}};
inline constexpr Param kFsWriteFile[] = {{"path", ArgType::Text}, {"data", ArgType::Text}, {"options", ArgType::Json}};
inline constexpr Param kFsWriteText[] = {
    {"path", ArgType::Text}, {"contents", ArgType::Text}, {"options", ArgType::Json}};

}  // namespace commands
}  // namespace corvane::ipc
