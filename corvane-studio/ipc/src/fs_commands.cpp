/*
 * Answers a page's file commands on paths the shell's capability allows. Each fs_ entry point
 * hands its do_ body to on_pool, which runs it on the blocking pool. A body given a path first
 * passes it through judged_path and then walks the resolved result folder by folder without
 * following links, so a name swapped for a link after the judgement is refused. Commands that open
 * a file or line reader park a FileHandle in the page_resources table under the calling document
 * and answer its id; later calls name that id, and resources_close or the end of a line reader
 * removes it.
 */
#include "corvane-ipc/fs_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <type_traits>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvane-core/platform/home_dir.hpp"
#include "corvane-core/platform/unique_fd.hpp"
#include "corvane-ipc/capability.hpp"
#include "corvane-ipc/errors.hpp"
#include "corvane-ipc/page_resources.hpp"
#include "corvane-ipc/path_scope.hpp"
#include "io_error.hpp"
#include "quenza-model/utf8.hpp"

namespace corvane::ipc {
namespace {

using quenza::json::Value;
namespace fs = std::filesystem;

// 64 MiB, that is 67108864 bytes; read_all enforces it while reading.
constexpr std::size_t kMaxWholeFile = 64u << 20;  // read_file, read_text_file
// 16 MiB, that is 16777216 bytes, the most one do_read call may ask for. A larger file is read
// through a handle in several calls. The answer carries base64, so a full chunk grows by a third
// on its way to the page.
constexpr std::uint64_t kMaxReadChunk = 16u << 20;

// ---- small helpers ----------------------------------------------------------

using Fd = platform::UniqueFd;

Answer fail(std::string text) { return quenza::make_err(std::move(text)); }

// Paths reach the opening code already resolved, so they should hold no link any more. ELOOP then
// means that a link took the place of a folder or file between the check and the open, and it gets
// a text that says so.
std::string io_text(int err) {
    if (err == ELOOP) return "the path changed after it was checked (a link appeared on the way)";
    return detail::io_error_text(err);
}

// The full command name, which the capability check is asked about and the error texts carry:
// "exists" becomes "plugin:fs|exists".
std::string service(std::string_view command) { return fmt::format("plugin:fs|{}", command); }

// The path the call may touch: resolved again and judged again by the shell's
// capability, so that what is opened is what was judged.
quenza::Result<fs::path, std::string> judged_path(std::string_view command, const std::string& path) {
    // Returns the resolved path, and callers must open that one. Opening the page's own spelling
    // would bring back links and ".." parts that the capability never judged.
    const std::string name = service(command);
    auto resolved = resolve_path(path);
    if (!resolved) {
        // A relative path gets its own text, since there is no further detail to report for it.
        if (resolved.error().kind == PathProblem::Kind::NotAbsolute)
            return quenza::make_err(fmt::format("command {} not allowed: path {} is not absolute", name, path));
        return quenza::make_err(
            fmt::format("command {} not allowed: path {} cannot be resolved: {}", name, path, resolved.error().detail));
    }
    const Capability capability(CapabilitySettings::for_shell());
    // The capability sees the resolved path in place of the one the page wrote, so its rules match
    // against the real location.
    Value args = Value::object({});
    args.set("path", Value::string(resolved->string()));
    // Window and origin are taken from the capability's own settings, not from the calling page,
    // so what remains to be decided here is the command together with its path.
    auto allowed = capability.check(Call{
        name, std::move(args), capability.settings().window,
        capability.settings().origins.empty() ? std::string(kEmbeddedOrigin) : capability.settings().origins.front()});
    if (!allowed) return quenza::make_err(std::move(allowed).error());
    return std::move(resolved).value();
}

// Whether the open file is one of the credential files under any name.
bool is_credential_file(int fd) {
    // Compares device and inode instead of names, so a hard link to a credential file under some
    // other name is recognised as well. A credential file that does not exist fails its stat and
    // is passed over.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return false;
    std::error_code ec;
    auto dir = fs::absolute(platform::corvane_dir(), ec);
    if (ec) dir = platform::corvane_dir();
    for (const auto& file : credential_files(dir)) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && st.st_dev == opened.st_dev && st.st_ino == opened.st_ino) return true;
    }
    return false;
}

// Opens a judged path as a regular file. O_NONBLOCK keeps a FIFO from hanging
// the open; it is cleared again for the regular file.
quenza::Result<Fd, std::string> open_regular(const fs::path& resolved, int flags, const std::string& path) {
    // The checks below look at the open descriptor and not at the path, so renaming or replacing
    // the file after this point cannot change what they judged.
    const auto opened = fs_detail::open_no_follow(resolved, flags | O_NONBLOCK);
    if (opened.fd < 0) return quenza::make_err(fmt::format("{}: {}", path, io_text(opened.err)));
    // From here on the descriptor has an owner: each early return below closes it.
    Fd fd(opened.fd);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return quenza::make_err(fmt::format("{}: {}", path, io_text(errno)));
    if (!S_ISREG(st.st_mode)) return quenza::make_err(fmt::format("{}: is not a regular file", path));
    if (is_credential_file(fd.get())) return quenza::make_err(fmt::format("{}: is protected", path));
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// Reads until read() reports the end. The limit is counted on the bytes that arrive and not on the
// size in the file's metadata, so a file that grows during the read is stopped too.
quenza::Result<std::string, std::string> read_all(int fd, const std::string& path) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the call before any byte was read; nothing is lost by trying
            // again.
            if (errno == EINTR) continue;
            return quenza::make_err(fmt::format("{}: {}", path, io_text(errno)));
        }
        if (n == 0) return out;
        // Checked before the append, so `out` never exceeds the limit. A file of exactly 67108864
        // bytes still passes, one more byte fails.
        if (out.size() + static_cast<std::size_t>(n) > kMaxWholeFile)
            return quenza::make_err(fmt::format("{}: the file is larger than the limit of 64 MiB", path));
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Returns success only when all bytes are written; do_write relies on this when it answers the
// full size.
quenza::Result<void, std::string> write_all(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return quenza::make_err(fmt::format("{}: {}", path, io_text(errno)));
        }
        // write() may take fewer bytes than offered: if it takes 10 of 25, the next round offers
        // the remaining 15.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// A boolean member of an options object; `fallback` when absent or null.
quenza::Result<bool, std::string> option(std::string_view command, const Value& options, std::string_view key,
                                         bool fallback) {
    // With a fallback of false, both a missing options object and {"append": null} give false,
    // while {"append": 1} is an error: numbers are not converted to booleans.
    if (options.is_null()) return fallback;
    const Value* v = options.find(key);
    if (v == nullptr || v->is_null()) return fallback;
    if (!v->is_bool())
        return quenza::make_err(
            fmt::format("invalid args `options` for command `{}`: `{}` must be a boolean", service(command), key));
    return v->as_bool();
}

// Runs before the single members are looked up, so that an array or a string in place of the
// options is refused by name and not taken for an object without members.
quenza::Result<void, std::string> options_object(std::string_view command, const Value& options) {
    if (options.is_null() || options.is_object()) return {};
    return quenza::make_err(
        fmt::format("invalid args `options` for command `{}`: expected an object or null", service(command)));
}

// ---- the handles ----------------------------------------------------------------

// An open file or line reader of a document; closed with its last reference.
struct FileHandle final : PageResource {
    std::mutex mutex;  // one operation at a time on the descriptor
    Fd fd;
    // The path as judged when the file was opened; handle_for compares later calls with it. Like
    // the three flags below, it is set before the handle enters the table and not changed
    // afterwards, which is why it is read without the mutex.
    fs::path resolved;
    bool readable = false;
    bool writable = false;
    // Line readers only.
    bool lines = false;
    // Set once read() has returned 0; the splitter may then give out a last line that has no
    // newline.
    bool at_end = false;
    // Holds bytes read ahead of the last line given out, so the descriptor's offset is usually
    // further on than the page has got.
    fs_detail::LineSplitter splitter;
};

// The handle's id, or an error when its document is gone meanwhile (the
// handle is closed then).
Answer keep_handle(DocumentId document, std::shared_ptr<FileHandle> handle) {
    // The table takes over the reference. When it refuses, no id reaches the page.
    const auto id = page_resources().add(document, std::move(handle));
    if (!id) return fail(errors::document_gone());
    return Value::u64(*id);
}

std::string unknown_handle(std::uint64_t rid) { return fmt::format("no open file handle with id {}", rid); }

// ---- the commands, run on the blocking pool ------------------------------------

Answer do_exists(const Args& args) {
    const std::string& path = args.text(0);
    auto resolved = judged_path("exists", path);
    if (!resolved) return fail(std::move(resolved).error());
    // The root has no file name to look up in a parent folder, so it is answered here.
    if (*resolved == fs::path("/")) return Value::boolean(true);
    // The file itself is not opened, only its parent with O_PATH. Existence can thus be told for
    // files the process may not read, and a FIFO or device is not touched.
    const auto parent = fs_detail::open_no_follow(resolved->parent_path(), O_PATH | O_DIRECTORY);
    if (parent.fd < 0) {
        // ENOTDIR means that something on the way is a plain file, so nothing can exist below it:
        // a "no", not a failure.
        if (parent.err == ENOENT || parent.err == ENOTDIR) return Value::boolean(false);
        return fail(fmt::format("{}: {}", path, io_text(parent.err)));
    }
    const Fd dir(parent.fd);
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes the name itself count: a link that sits there now is reported as
    // existing whatever it points to.
    if (::fstatat(dir.get(), resolved->filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Value::boolean(true);
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return Value::boolean(false);
    return fail(fmt::format("{}: {}", path, io_text(err)));
}

// Walks down from the root with one folder descriptor at a time, creating each name relative to
// the folder just opened. With `recursive`, for /x/y/z where only /x exists, the first mkdirat
// reports EEXIST and is passed over, then y and z are created. Without it only z is attempted, and
// the missing y makes the walk fail.
Answer do_mkdir(const Args& args) {
    const std::string& path = args.text(0);
    if (auto ok = options_object("mkdir", args.json(1)); !ok) return fail(std::move(ok).error());
    auto recursive = option("mkdir", args.json(1), "recursive", false);
    if (!recursive) return fail(std::move(recursive).error());
    auto resolved = judged_path("mkdir", path);
    if (!resolved) return fail(std::move(resolved).error());
    // The root always exists: that is success for a recursive call, as for any other existing
    // folder, and EEXIST for a plain one.
    if (*resolved == fs::path("/")) {
        if (*recursive) return Value::null();
        return fail(fmt::format("{}: {}", path, io_text(EEXIST)));
    }
    std::vector<std::string> parts;
    for (const auto& p : resolved->relative_path()) parts.push_back(p.string());
    Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return fail(fmt::format("{}: {}", path, io_text(errno)));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const char* name = parts[i].c_str();
        if (last || *recursive) {
            if (::mkdirat(dir.get(), name, 0755) != 0) {
                const int err = errno;
                // An existing name is accepted on the way down and, for a recursive call, at the
                // end too. Only a plain call insists on creating the last folder itself.
                if (err != EEXIST || (last && !*recursive)) return fail(fmt::format("{}: {}", path, io_text(err)));
            }
        }
        // O_NOFOLLOW refuses a link put in place of a folder, including one that mkdirat has just
        // reported as existing.
        const int next = ::openat(dir.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int err = errno;
            // An existing name that is no folder.
            return fail(fmt::format("{}: {}", path, io_text(err == ENOTDIR && last ? EEXIST : err)));
        }
        // Moves one level down; the assignment closes the folder above.
        dir = Fd(next);
    }
    return Value::null();
}

Answer do_read_dir(const Args& args) {
    const std::string& path = args.text(0);
    auto resolved = judged_path("read_dir", path);
    if (!resolved) return fail(std::move(resolved).error());
    const auto opened = fs_detail::open_no_follow(*resolved, O_RDONLY | O_DIRECTORY);
    if (opened.fd < 0) return fail(fmt::format("{}: {}", path, io_text(opened.err)));
    // On success the stream owns the descriptor and closedir closes it. On failure it is still
    // ours, so it is closed by hand, after errno is saved because close may overwrite it.
    DIR* dir = ::fdopendir(opened.fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(opened.fd);
        return fail(fmt::format("{}: {}", path, io_text(err)));
    }
    struct Entry {
        std::string name;
        bool dir, file, link;
    };
    std::vector<Entry> entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // The type comes from the entry itself, not from a link's target: a link to a folder has
        // isSymlink true and isDirectory false. For a FIFO, socket or device all three are false.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        entries.push_back({std::string(name), S_ISDIR(st.st_mode), S_ISREG(st.st_mode), S_ISLNK(st.st_mode)});
    }
    ::closedir(dir);
    // readdir gives no order of its own. Sorting by bytes makes the answer repeatable, with "B"
    // before "a".
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    quenza::json::Array out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        Value item = Value::object({});
        item.set("name", Value::string(e.name));
        item.set("isDirectory", Value::boolean(e.dir));
        item.set("isFile", Value::boolean(e.file));
        item.set("isSymlink", Value::boolean(e.link));
        out.push_back(std::move(item));
    }
    return Value::array(std::move(out));
}

// Shared by the two whole-file reads: judge, open as a regular file, read up to the limit. `path`
// stays the page's spelling and is used for error texts only.
quenza::Result<std::string, std::string> read_whole(std::string_view command, const std::string& path) {
    auto resolved = judged_path(command, path);
    if (!resolved) return quenza::make_err(std::move(resolved).error());
    auto fd = open_regular(*resolved, O_RDONLY, path);
    if (!fd) return quenza::make_err(std::move(fd).error());
    return read_all(fd->get(), path);
}

// The content may be arbitrary bytes, which a JSON string cannot carry as they are, hence base64.
Answer do_read_file(const Args& args) {
    auto bytes = read_whole("read_file", args.text(0));
    if (!bytes) return fail(std::move(bytes).error());
    return Value::string(base64_encode(*bytes));
}

// Refuses a file that is not UTF-8 as a whole, without replacing the bad bytes, so the page never
// gets text that differs from the file.
Answer do_read_text_file(const Args& args) {
    auto bytes = read_whole("read_text_file", args.text(0));
    if (!bytes) return fail(std::move(bytes).error());
    if (!quenza::utf8::is_valid(*bytes)) return fail(fmt::format("{}: the file is not valid UTF-8", args.text(0)));
    return Value::string(*bytes);
}

// Only opens the file and answers the reader's id; no line is read until
// do_read_text_file_lines_next asks for one.
Answer do_read_text_file_lines(const Args& args, DocumentId document) {
    const std::string& path = args.text(0);
    auto resolved = judged_path("read_text_file_lines", path);
    if (!resolved) return fail(std::move(resolved).error());
    auto fd = open_regular(*resolved, O_RDONLY, path);
    if (!fd) return fail(std::move(fd).error());
    auto handle = std::make_shared<FileHandle>();
    handle->fd = std::move(fd).value();
    handle->resolved = *resolved;
    handle->readable = true;
    handle->lines = true;
    return keep_handle(document, std::move(handle));
}

// Answers one line per call, and null after the last. Null also closes the reader, so its id is
// unknown from then on and a further call gets an error, not a second null.
Answer do_read_text_file_lines_next(const Args& args, DocumentId document) {
    const std::uint64_t rid = args.count(0);
    const auto handle = page_resources().find<FileHandle>(document, rid);
    if (!handle || !handle->lines) return fail(fmt::format("no open line reader with id {}", rid));
    std::optional<std::string> line;
    {
        // Held over the whole loop: two calls at once on one reader would otherwise mix up the
        // order of the chunks fed to the splitter.
        std::lock_guard lock(handle->mutex);
        for (;;) {
            // The splitter is asked first, since one chunk often holds many lines and most calls
            // then need no read. When a read finds the end, the loop comes back here once more to
            // fetch an unterminated last line.
            line = handle->splitter.next(handle->at_end);
            if (line || handle->at_end) break;
            char buf[65536];
            const ssize_t n = ::read(handle->fd.get(), buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(io_text(errno));
            }
            if (n == 0) handle->at_end = true;
            else handle->splitter.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        }
    }
    if (!line) {
        // Reached after the lock's block has ended, so the mutex is not held while the table drops
        // its reference.
        page_resources().close(document, rid);
        return Value::null();
    }
    // The line has already left the splitter, so after this error the next call goes on with the
    // line that follows.
    if (!quenza::utf8::is_valid(*line)) return fail("the line is not valid UTF-8");
    return Value::string(*line);
}

// Turns the page's six booleans into open(2) flags and answers a handle's id. The options are
// checked in full before the path is judged, so a bad option is reported whatever the path.
Answer do_open(const Args& args, DocumentId document) {
    const std::string& path = args.text(0);
    const Value& options = args.json(1);
    if (auto ok = options_object("open", options); !ok) return fail(std::move(ok).error());
    bool flag[6] = {};
    const char* names[6] = {"read", "write", "append", "truncate", "create", "createNew"};
    for (int i = 0; i < 6; ++i) {
        auto v = option("open", options, names[i], false);
        if (!v) return fail(std::move(v).error());
        flag[i] = *v;
    }
    auto [read, write, append, truncate, create, create_new] =
        std::tuple(flag[0], flag[1], flag[2], flag[3], flag[4], flag[5]);
    // Naming no access at all means reading: null, {} and {"read": false} each open the file
    // read-only.
    if (options.is_null() || (!read && !write && !append)) read = true;
    const bool writes = write || append;
    // Refused up front, because these three change or create a file, which a handle opened only
    // for reading has no use for.
    if ((truncate || create || create_new) && !writes)
        return fail(
            fmt::format("invalid args `options` for command `{}`: truncate, create and createNew need write "
                        "or append",
                        service("open")));
    // Append alone counts as writing: {"append": true} gives O_WRONLY | O_APPEND, and adding
    // "read" makes it O_RDWR | O_APPEND.
    int flags = read && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (append) flags |= O_APPEND;
    if (truncate) flags |= O_TRUNC;
    // createNew wins over create. O_EXCL makes the open fail with EEXIST when the name is already
    // taken.
    if (create_new) flags |= O_CREAT | O_EXCL;
    else if (create) flags |= O_CREAT;

    auto resolved = judged_path("open", path);
    if (!resolved) return fail(std::move(resolved).error());
    auto fd = open_regular(*resolved, flags, path);
    if (!fd) return fail(std::move(fd).error());
    auto handle = std::make_shared<FileHandle>();
    handle->fd = std::move(fd).value();
    handle->resolved = *resolved;
    handle->readable = read;
    handle->writable = writes;
    return keep_handle(document, std::move(handle));
}

// The file handle `rid`, when it was opened on the path the call names.
quenza::Result<std::shared_ptr<FileHandle>, std::string> handle_for(std::string_view command, DocumentId document,
                                                                    std::uint64_t rid, const std::string& path) {
    // An id alone is not enough: the path is resolved and judged again for the command at hand, so
    // a path the capability allows for "open" must also be allowed for "read" or "write". Line
    // readers are reported as unknown here, since their descriptor is already ahead of the lines
    // given out.
    auto handle = page_resources().find<FileHandle>(document, rid);
    if (!handle || handle->lines) return quenza::make_err(unknown_handle(rid));
    auto resolved = judged_path(command, path);
    if (!resolved) return quenza::make_err(std::move(resolved).error());
    // Compares resolved paths, so another spelling of the same location is accepted.
    if (*resolved != handle->resolved)
        return quenza::make_err(fmt::format("file handle {} was not opened on {}", rid, path));
    return handle;
}

// Continues where the last operation on the handle stopped; reads and writes share the
// descriptor's one offset. It keeps reading until `len` bytes are there or the file ends, so a
// shorter answer means the end, and an empty one for a `len` above zero means nothing was left.
Answer do_read(const Args& args, DocumentId document) {
    auto handle = handle_for("read", document, args.count(0), args.text(1));
    if (!handle) return fail(std::move(handle).error());
    const std::uint64_t len = args.count(2);
    if (len > kMaxReadChunk)
        return fail(fmt::format("invalid args `len` for command `{}`: at most 16 MiB per read", service("read")));
    if (!(*handle)->readable) return fail(fmt::format("file handle {} is not open for reading", args.count(0)));
    std::string buf(static_cast<std::size_t>(len), '\0');
    // Taken only after the buffer exists, and held over all partial reads, so that two calls on
    // one handle get separate, unbroken stretches of the file.
    std::lock_guard lock((*handle)->mutex);
    std::size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = ::read((*handle)->fd.get(), buf.data() + got, buf.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(io_text(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    buf.resize(got);
    return Value::string(base64_encode(buf));
}

// Answers the number of decoded bytes, not the length of the base64 text. The data is decoded
// before the lock is taken, so bad input never reaches the file.
Answer do_write(const Args& args, DocumentId document) {
    auto handle = handle_for("write", document, args.count(0), args.text(1));
    if (!handle) return fail(std::move(handle).error());
    if (!(*handle)->writable) return fail(fmt::format("file handle {} is not open for writing", args.count(0)));
    const auto data = base64_decode(args.text(2));
    if (!data) return fail(fmt::format("invalid args `data` for command `{}`: not base64", service("write")));
    std::lock_guard lock((*handle)->mutex);
    if (auto ok = write_all((*handle)->fd.get(), *data, args.text(1)); !ok) return fail(std::move(ok).error());
    return Value::u64(data->size());
}

// The common part of both whole-file writes. By default an existing file is replaced and a missing
// one created; with "create": false a missing file is an error.
Answer write_whole(std::string_view command, const std::string& path, std::string_view bytes, const Value& options) {
    if (auto ok = options_object(command, options); !ok) return fail(std::move(ok).error());
    auto append = option(command, options, "append", false);
    auto create = option(command, options, "create", true);
    auto create_new = option(command, options, "createNew", false);
    // All three results are checked before any of them is dereferenced below.
    for (auto* o : {&append, &create, &create_new}) {
        if (!*o) return fail(o->error());
    }
    // O_TRUNC serves as a note here: it is taken out of the flags for the open and carried out by
    // ftruncate afterwards.
    int flags = O_WRONLY | (*append ? O_APPEND : O_TRUNC);
    if (*create_new) flags |= O_CREAT | O_EXCL;
    else if (*create) flags |= O_CREAT;
    auto resolved = judged_path(command, path);
    if (!resolved) return fail(std::move(resolved).error());
    // Truncation waits until the file is known to be a regular file that is
    // not protected.
    auto fd = open_regular(*resolved, flags & ~O_TRUNC, path);
    if (!fd) return fail(std::move(fd).error());
    if ((flags & O_TRUNC) != 0 && ::ftruncate(fd->get(), 0) != 0)
        return fail(fmt::format("{}: {}", path, io_text(errno)));
    if (auto ok = write_all(fd->get(), bytes, path); !ok) return fail(std::move(ok).error());
    return Value::null();
}

Answer do_write_file(const Args& args) {
    const auto data = base64_decode(args.text(1));
    if (!data) return fail(fmt::format("invalid args `data` for command `{}`: not base64", service("write_file")));
    return write_whole("write_file", args.text(0), *data, args.json(2));
}

Answer do_write_text_file(const Args& args) {
    return write_whole("write_text_file", args.text(0), args.text(1), args.json(2));
}

// `Body` on the blocking pool; a body on handles takes the calling document too.
template <auto Body>
Task<Answer> on_pool(CommandEnv env, Args args) {
    // The closure owns the arguments, so they live until the body has run on its pool thread.
    // `env` and `args` come by value for a similar reason: a coroutine's reference parameters
    // could dangle once it is suspended.
    auto work = [args = std::move(args), document = env.document]() {
        if constexpr (std::is_invocable_v<decltype(Body), const Args&, DocumentId>) return Body(args, document);
        else return Body(args);
    };
    Answer answer = co_await spawn_blocking(env.app->runtime(), std::move(work));
    co_return answer;
}

}  // namespace

// ---- base64 ------------------------------------------------------------------

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes become four characters, rounded up: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Goes through unsigned char first: where char is signed, a byte from 0x80 up would otherwise
    // extend its sign into the upper bits of the group.
    const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One or two bytes left over are filled up with zero bits and the group with "=". The single
    // byte "M" (0x4D) gives n = 0x4D0000, the indexes 19 and 16, and so "TQ=="; "Ma" gives "TWE=".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t n = (b(i) << 16) | (rest == 2 ? b(i + 1) << 8 : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Strict: no line breaks, no missing padding, no other alphabet. An empty text is valid and gives
// an empty string, which differs from nullopt.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // Padding may stand only in the last two places of the last group, so "T===" fails:
            // its second "=" position has no value.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            v[k] = value(c);
            if (v[k] < 0) return std::nullopt;
        }
        const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                                (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        // Bits below the padding must be zero (one spelling per byte string).
        if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) return std::nullopt;
        // "TQ==" gives n = 0x4D0000 with pad 2, so only the top byte "M" is kept. "TR==" would
        // give 0x4D1000 and was refused above.
        out += static_cast<char>((n >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

// Counts files and line readers alike, over all documents. The cast picks them out because the
// table holds other kinds of resources too.
std::size_t open_file_handles() {
    return page_resources().count([](const PageResource& r) { return dynamic_cast<const FileHandle*>(&r) != nullptr; });
}

namespace fs_detail {

// Returns an open descriptor, which the caller then owns, or -1 with the errno value. O_NOFOLLOW
// in a single open would guard the last name only; opening each folder relative to the one before
// refuses links at every level.
Opened open_no_follow(const fs::path& resolved, int flags, unsigned mode) {
    std::vector<std::string> parts;
    for (const auto& p : resolved.relative_path()) {
        // A trailing slash yields an empty last element; dropping it leaves the real name as the
        // last part.
        if (!p.empty()) parts.push_back(p.string());
    }
    if (!resolved.is_absolute()) return {-1, EINVAL};
    if (parts.empty()) {
        const int fd = ::open("/", flags | O_CLOEXEC, mode);
        return fd < 0 ? Opened{-1, errno} : Opened{fd, 0};
    }
    // O_PATH is enough to walk through a folder: it needs search permission, not the right to list
    // it.
    Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return {-1, errno};
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // Saved at once, since the fstatat below may overwrite errno.
            int err = errno;
            // O_DIRECTORY|O_NOFOLLOW on a link reports ENOTDIR: say what it is.
            struct stat st {};
            if (err == ENOTDIR && ::fstatat(dir.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                err = ELOOP;
            return {-1, err};
        }
        dir = Fd(next);
    }
    // Only the last name gets the caller's flags and mode, so nothing but that name can be created
    // or truncated here.
    const int fd = ::openat(dir.get(), parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        int err = errno;
        struct stat st {};
        if (err == ENOTDIR && ::fstatat(dir.get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            err = ELOOP;
        return {-1, err};
    }
    // O_PATH|O_NOFOLLOW opens a link itself instead of refusing it.
    if ((flags & O_PATH) != 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
            ::close(fd);
            return {-1, ELOOP};
        }
    }
    return {fd, 0};
}

// Gives out one line without its "\n" or "\r\n". For "a\r\nb" it returns "a", then nullopt until
// `at_end` is true, then "b". Text ending in a newline yields no extra empty line, while an empty
// line inside the text comes back as an empty string, distinct from nullopt.
std::optional<std::string> LineSplitter::next(bool at_end) {
    const auto nl = pending_.find('\n');
    if (nl == std::string::npos) {
        if (!at_end || pending_.empty()) return std::nullopt;
        std::string last = std::move(pending_);
        pending_.clear();
        if (!last.empty() && last.back() == '\r') last.pop_back();
        return last;
    }
    std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace fs_detail

namespace commands {

// These entry points are plain functions, not coroutines: they move their arguments on into
// on_pool and return its task, naming the body as a template argument.
Task<Answer> fs_exists(CommandEnv env, Args args) { return on_pool<do_exists>(std::move(env), std::move(args)); }
Task<Answer> fs_mkdir(CommandEnv env, Args args) { return on_pool<do_mkdir>(std::move(env), std::move(args)); }
Task<Answer> fs_read_dir(CommandEnv env, Args args) { return on_pool<do_read_dir>(std::move(env), std::move(args)); }
Task<Answer> fs_read_file(CommandEnv env, Args args) { return on_pool<do_read_file>(std::move(env), std::move(args)); }
Task<Answer> fs_read_text_file(CommandEnv env, Args args) {
    return on_pool<do_read_text_file>(std::move(env), std::move(args));
}
Task<Answer> fs_read_text_file_lines(CommandEnv env, Args args) {
    return on_pool<do_read_text_file_lines>(std::move(env), std::move(args));
}
Task<Answer> fs_read_text_file_lines_next(CommandEnv env, Args args) {
    return on_pool<do_read_text_file_lines_next>(std::move(env), std::move(args));
}
Task<Answer> fs_open(CommandEnv env, Args args) { return on_pool<do_open>(std::move(env), std::move(args)); }
Task<Answer> fs_read(CommandEnv env, Args args) { return on_pool<do_read>(std::move(env), std::move(args)); }
Task<Answer> fs_write(CommandEnv env, Args args) { return on_pool<do_write>(std::move(env), std::move(args)); }
Task<Answer> fs_write_file(CommandEnv env, Args args) {
    return on_pool<do_write_file>(std::move(env), std::move(args));
}
Task<Answer> fs_write_text_file(CommandEnv env, Args args) {
    return on_pool<do_write_text_file>(std::move(env), std::move(args));
}

// Answers directly, without the pool. It closes any kind of resource the document holds, not just
// files. An operation still running on a handle has its own reference, so the descriptor stays
// open until that operation is through.
Answer resources_close(const CommandEnv& env, const Args& args) {
    const std::uint64_t rid = args.count(0);
    if (page_resources().close(env.document, rid)) return Value::null();
    return fail(fmt::format("no open resource with id {}", rid));
}

}  // namespace commands
}  // namespace corvane::ipc
