/*
 * Picks the download folder by path rules first and asks the file system only to recognise the
 * home folder under another path. download_folder() gathers the inputs from the platform and GLib,
 * and choose_download_folder() decides from its arguments.
 */
#include "download_folder.hpp"

#include <glib.h>

#include <system_error>

#include "corvane-core/platform/home_dir.hpp"
#include "corvane-core/platform/private_dir.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

// "/home/ada/" and "/home/ada/." are "/home/ada".
fs::path normal(const fs::path& p) {
    fs::path out = p.lexically_normal();
    // A trailing slash leaves an empty file name, so "/home/ada/" becomes its parent path
    // "/home/ada"; the root "/" is left alone.
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
    return out;
}

}  // namespace

fs::path choose_download_folder(const fs::path& home, const std::optional<fs::path>& xdg) {
    const fs::path fallback = normal(home) / "Downloads";
    if (!xdg || xdg->empty() || !xdg->is_absolute()) return fallback;
    const fs::path folder = normal(*xdg);
    std::error_code ec;
    // The path comparison works even when nothing exists on disk; equivalent() adds links to the
    // home folder. With ec it returns false on an error instead of throwing.
    if (folder == normal(home) || fs::equivalent(folder, home, ec)) return fallback;
    return folder;
}

fs::path download_folder() {
    const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const auto home = platform::home_dir();
    return choose_download_folder(home.value_or(fs::path(g_get_home_dir())),
                                  xdg != nullptr ? std::optional<fs::path>(xdg) : std::nullopt);
}

int make_download_folder(const fs::path& folder) {
    return platform::make_private_dir(folder, platform::ExistingDir::Keep);
}

}  // namespace corvane::app
