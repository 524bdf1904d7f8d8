#pragma once
// Folders that only their owner can open: the shell's data folder and the
// credential store's folders. Any thread; blocking.

#include <cstdint>
#include <filesystem>

namespace corvane::platform {

//! What make_private_dir does with a folder that is there already.
enum class ExistingDir : std::uint8_t {
    Keep,     //!< left as it is
    Tighten,  //!< set to 0700 as well
};

//! Makes `path` (whose parent must exist) a folder of mode 0700: created with
//! that mode when missing, whatever the umask, so it is never open to others,
//! not even for a moment; one that exists already as `existing` says. 0, or
//! the error number: ENOTDIR when something other than a folder is there.
int make_private_dir(const std::filesystem::path& path, ExistingDir existing);

}  // namespace corvane::platform
