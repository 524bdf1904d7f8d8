#pragma once
// What the file sinks (CSV, JSON, Excel, Parquet) share: the output directory,
// the naming of an entity's file, initialize and the write probe.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "quenza-model/elapsed.hpp"
#include "quenza-model/sink_config.hpp"
#include "quenza-sink/sink.hpp"

namespace quenza::sink {

//! The word a file sink uses in its log lines and its log target.
struct FileSinkKind {
    std::string_view word;    //!< "CSV", "JSON", "Parquet", "Excel"
    std::string_view target;  //!< "quenza_sink::csv", ...
};

class FileSink : public Sink {
public:
    //! Creates the output directory with its parents and logs "{word} output directory: {}".
    VoidResult initialize() override;
    //! Creates the directory, writes "test" to ".write_test" and removes it again.
    VoidResult test_connection() override;

    const std::filesystem::path& output_dir() const noexcept { return output_dir_; }
    const SinkConfig& config() const noexcept { return config_; }
    const FileSinkKind& kind() const noexcept { return kind_; }

    //! The path of an entity's file: `fileNamePattern` with {entity} and then {timestamp}
    //! replaced, else "{entity}.{extension}"; joined to the output directory.
    //! Refuses names that would leave the output directory (FileError).
    Result<std::filesystem::path, SinkError> build_output_path(std::string_view entity_name,
                                                               std::string_view extension) const;

protected:
    FileSink(std::filesystem::path output_dir, SinkConfig config, FileSinkKind kind);

private:
    std::filesystem::path output_dir_;
    SinkConfig config_;
    FileSinkKind kind_;
};

//! The name of an entity's file: `fileNamePattern` with "{entity}" replaced by the entity's
//! name and then "{timestamp}" by `timestamp`, else "{entity}.{extension}".
std::string entity_file_name(const SinkConfig& config, std::string_view entity_name, std::string_view extension,
                             std::string_view timestamp);

//! UTC time as "%Y%m%d_%H%M%S", e.g. 20250314_093005.
std::string format_file_timestamp(std::chrono::system_clock::time_point time);

//! Replaces every occurrence of `from` in `text` by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

//! Joins a file name from the request to the output directory, refusing (FileError) a NUL
//! byte, an empty name, an absolute name and any ".." component.
Result<std::filesystem::path, SinkError> join_inside(const std::filesystem::path& dir, std::string_view file_name);

//! The operating system's text for an error number, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

//! A file written in full before it appears. Where the file system allows it the bytes
//! go to an unnamed file in the target's directory (O_TMPFILE), which commit() links
//! into place: a crash or a kill leaves nothing behind. Elsewhere a hidden temporary
//! file beside the target takes the bytes and commit() renames it. Destroying an
//! uncommitted file discards it, so a failure leaves no file and an existing target
//! stays as it was.
class AtomicFile {
public:
    //! Creates the temporary file; FileError "Failed to create file: {}" on failure.
    static Result<AtomicFile, SinkError> create(const std::filesystem::path& target);
    //! Takes an unnamed file (O_TMPFILE) made elsewhere, and its descriptor, as the
    //! file to put at `target`; commit() fails when it cannot be linked there (another
    //! file system, or a descriptor without a file to link).
    static AtomicFile adopt_unnamed(const std::filesystem::path& target, int fd);
    //! False where an adopted unnamed file can never be put in place (no /proc here).
    static bool can_adopt_unnamed() noexcept;

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    ~AtomicFile();

    //! Appends bytes; WriteFailed with the system's text on failure.
    VoidResult write(std::string_view bytes);
    //! Closes and puts the file in place: WriteFailed when closing fails, FileError
    //! "Failed to create file: {}" when the target cannot take the file.
    VoidResult commit();
    //! As commit(), to another name (in the same file system).
    VoidResult commit_to(const std::filesystem::path& target);
    //! Cuts the file back to `size` bytes (to undo a partial write).
    VoidResult truncate(std::uint64_t size);
    //! Lets go of the descriptor while the file waits for more; WriteFailed when closing
    //! fails. An unnamed file keeps its descriptor (closing it would lose the file) until
    //! the process holds too many of them; then it is given a hidden name first. The next
    //! write, truncate or commit opens it again.
    VoidResult suspend();
    //! A path that opens the file: the hidden name, or the descriptor's /proc entry for
    //! an unnamed file (valid while it is held open).
    const std::filesystem::path& temp_path() const noexcept { return temp_; }
    int fd() const noexcept { return fd_; }
    const std::filesystem::path& target() const noexcept { return target_; }
    //! False while the file has no name of its own (nothing to clean up after a crash).
    bool named() const noexcept { return named_; }

private:
    AtomicFile(std::filesystem::path target, std::filesystem::path temp, int fd, bool named);
    //! Opens the suspended temporary file again, for appending.
    VoidResult resume();
    //! Gives an unnamed file a hidden name beside the target.
    VoidResult give_name();
    void close_descriptor() noexcept;
    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool named_ = true;
    bool committed_ = false;
};

}  // namespace quenza::sink
