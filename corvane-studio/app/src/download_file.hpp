#pragma once
// One download's file on its way into the download folder. The writer (the
// web view's download) writes into a private folder of the download's own
// inside the download folder, so that nothing of the user's is ever opened,
// truncated or removed on its behalf; once complete, the file is moved next
// to the user's files under the first free name ("report (1).csv"), never
// replacing one, not even one that appears meanwhile. What is left in the
// private folder goes with the object. One thread at a time (the UI thread);
// every call blocks briefly on the file system.

#include <filesystem>
#include <string>

#include "corvane-core/platform/unique_fd.hpp"
#include "quenza-model/result.hpp"

namespace corvane::app {

class DownloadFile {
public:
    //! Makes the private folder (".corvane-download-XXXXXX", mode 0700) in
    //! `folder`, which must exist, for the file `name` (a plain file name).
    static quenza::Result<DownloadFile, std::string> create(const std::filesystem::path& folder, std::string name);

    DownloadFile(DownloadFile&& other) noexcept;
    DownloadFile& operator=(DownloadFile&&) = delete;
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    ~DownloadFile();

    //! Where the writer writes the file.
    std::filesystem::path partial_path() const;

    //! Moves the complete file into the download folder under the first free
    //! name of numbered_name(); the path it got, or why it could not move.
    //! The private folder is removed either way.
    quenza::Result<std::filesystem::path, std::string> finish();

    //! Removes whatever the writer left in the private folder, and the folder.
    void discard();

private:
    DownloadFile(std::filesystem::path folder, std::string private_name, std::string name, platform::UniqueFd folder_fd,
                 platform::UniqueFd private_fd);

    std::filesystem::path folder_;
    std::string private_name_;
    std::string name_;
    platform::UniqueFd folder_fd_;
    platform::UniqueFd private_fd_;  // none once the private folder is gone
};

}  // namespace corvane::app
