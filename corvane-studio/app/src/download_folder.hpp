#pragma once
// The folder downloads go to. Any thread; make_download_folder blocks on the
// file system.

#include <filesystem>
#include <optional>

namespace corvane::app {

//! The XDG download folder `xdg` (as user-dirs.dirs names it), unless it is
//! unset, not absolute or the home folder itself (user-dirs.dirs sets folders
//! nobody wants to the home folder); then "Downloads" in `home`.
std::filesystem::path choose_download_folder(const std::filesystem::path& home,
                                             const std::optional<std::filesystem::path>& xdg);

//! The user's download folder: choose_download_folder with the home folder
//! and the XDG download folder as GLib reads it from user-dirs.dirs.
std::filesystem::path download_folder();

//! Creates `folder` with mode 0700 when it is missing (its parent must
//! exist); 0, or the error number (ENOTDIR when something else is there).
int make_download_folder(const std::filesystem::path& folder);

}  // namespace corvane::app
