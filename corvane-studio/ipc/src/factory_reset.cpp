#include "corvane-ipc/factory_reset.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ostream>
#include <system_error>

#include "corvane-core/platform/home_dir.hpp"
#include "io_error.hpp"

namespace corvane::ipc {
namespace {

constexpr std::array<std::string_view, 5> kResetFiles = {"database.json", "settings.json", "analytics_config.json",
                                                         "neo4j.json", "sonar.json"};
constexpr std::array<std::string_view, 2> kResetFolders = {"agents", "uploads"};

// Removes a file, or a link of that name itself. 0 or the errno.
int remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

// Removes a folder with everything in it; a link of that name is removed
// itself and never followed, neither here nor inside the folder.
int remove_folder(const std::filesystem::path& path, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return remove_file(path);
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return ec ? ec.value() : 0;
}

}  // namespace

bool reset_requested(std::span<const std::string> args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == kResetSwitch; });
}

void factory_reset(const std::optional<std::filesystem::path>& home, std::ostream& out, std::ostream& err) {
    if (!home) return;
    const auto dir = *home / ".corvane";
    out << "Resetting Corvane Studio to factory defaults...\n";
    for (auto name : kResetFiles) {
        const auto path = dir / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (const int e = remove_file(path); e != 0)
            err << "Failed to remove " << name << ": " << detail::io_error_text(e) << "\n";
        else out << "  Removed " << name << "\n";
    }
    for (auto name : kResetFolders) {
        const auto path = dir / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (const int e = remove_folder(path, st); e != 0)
            err << "Failed to remove " << name << "/: " << detail::io_error_text(e) << "\n";
        else out << "  Removed " << name << "/\n";
    }
    out << "Reset complete. Starting with clean slate...\n\n";
    out.flush();
    err.flush();
}

void reset_if_requested(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    if (reset_requested(args)) factory_reset(platform::home_dir(), out, err);
}

}  // namespace corvane::ipc
