// libxlsxwriter writes a big sheet through stdio three times over: each row to a
// temporary file as it is written, that file copied into the sheet's part file, and the
// part read back into the zip file. Its temporary files come from fdopen, whose buffer
// is one file-system block (4 KiB here), so a million-row sheet costs about half a
// million read and write calls, a fifth of the time of saving the workbook on this kind
// of machine. libxlsxwriter has no setting for it.
//
// This program defines fdopen and fclose itself, so libxlsxwriter's calls land here
// first (the executable comes first in symbol lookup). A file that libxlsxwriter opens
// gets a 256 KiB buffer of ours; fclose frees that buffer once the file is closed.
// Files opened by anyone else pass straight through, and fclose or rewind of a file
// that is not ours only costs a look-up.
//
// libxlsxwriter does not check its writes to these files, and rewinds them (which
// clears stdio's error flag) before reading them back: a full disk would give a
// workbook with a truncated sheet, saved as if nothing had happened. So rewind and
// fclose of its files check for a failed write first and note the error for the
// thread; the Excel sink, which drives libxlsxwriter from one thread, asks for it
// after saving and fails the save.
#include "workbook_stdio.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "next_definition.hpp"

namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;

using FdopenFn = FILE* (*)(int, const char*);
using FcloseFn = int (*)(FILE*);
using RewindFn = void (*)(FILE*);

FdopenFn real_fdopen() {
    static const FdopenFn fn = quenza::sink::next_definition<FdopenFn>("fdopen");
    return fn;
}

FcloseFn real_fclose() {
    static const FcloseFn fn = quenza::sink::next_definition<FcloseFn>("fclose");
    return fn;
}

RewindFn real_rewind() {
    static const RewindFn fn = quenza::sink::next_definition<RewindFn>("rewind");
    return fn;
}

// The workbook writer's files and the buffers we gave them (null: stdio's own), by
// file. Never destroyed: files may be closed while the
// program exits, after static objects are gone.
struct Buffers {
    std::mutex mutex;
    std::unordered_map<FILE*, void*> by_file;
};

Buffers& buffers() {
    static Buffers* const all = new Buffers;
    return *all;
}

std::atomic<std::uint64_t> g_buffered{0};

// The first error met by a workbook writer's file on this thread: an errno value, or
// kUnknownFileError.
thread_local int t_file_error = 0;

void note_error(int error) noexcept {
    if (t_file_error == 0) t_file_error = error > 0 ? error : quenza::sink::kUnknownFileError;
}

bool is_workbook_file(FILE* file) {
    Buffers& all = buffers();
    std::lock_guard lock(all.mutex);
    return all.by_file.contains(file);
}

// A write to `file` that failed, now or earlier; notes its error.
void check_written(FILE* file) noexcept {
    errno = 0;
    if (std::fflush(file) != 0) {
        note_error(errno);
    } else if (std::ferror(file)) {
        note_error(0);  // failed earlier; stdio keeps no errno for it
    }
}

bool called_from_workbook_writer(const void* return_address) {
    Dl_info info{};
    if (dladdr(return_address, &info) == 0 || info.dli_fname == nullptr) return false;
    return std::strstr(info.dli_fname, "libxlsxwriter") != nullptr;
}

}  // namespace

extern "C" FILE* fdopen(int fd, const char* mode) {
    FdopenFn next = real_fdopen();
    if (next == nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    FILE* file = next(fd, mode);
    if (file == nullptr || !called_from_workbook_writer(__builtin_return_address(0))) return file;
    Buffers& all = buffers();
    try {
        std::lock_guard lock(all.mutex);
        all.by_file[file] = nullptr;
    } catch (...) {
        note_error(ENOMEM);  // a file we cannot watch fails the save
        return file;
    }
    // Without memory for a bigger buffer the file keeps stdio's own.
    void* buffer = std::malloc(kBufferBytes);
    if (buffer == nullptr) return file;
    if (setvbuf(file, static_cast<char*>(buffer), _IOFBF, kBufferBytes) != 0) {
        std::free(buffer);
        return file;
    }
    {
        std::lock_guard lock(all.mutex);
        all.by_file[file] = buffer;  // present: only this thread's fclose removes it
    }
    g_buffered.fetch_add(1, std::memory_order_relaxed);
    return file;
}

extern "C" void rewind(FILE* file) {
    RewindFn next = real_rewind();
    if (next == nullptr) return;
    if (file != nullptr && is_workbook_file(file)) check_written(file);
    next(file);
}

extern "C" int fclose(FILE* file) {
    FcloseFn next = real_fclose();
    if (next == nullptr) {
        errno = ENOSYS;
        return EOF;
    }
    void* buffer = nullptr;
    bool ours = false;
    {
        Buffers& all = buffers();
        std::lock_guard lock(all.mutex);
        if (auto it = all.by_file.find(file); it != all.by_file.end()) {
            ours = true;
            buffer = it->second;
            all.by_file.erase(it);
        }
    }
    if (ours) check_written(file);
    // The entry goes before the close (a file opened after it at the same address is
    // another file), the buffer after it (the close writes the buffer out).
    const int result = next(file);
    if (ours && result != 0) note_error(errno);
    std::free(buffer);
    return result;
}

namespace quenza::sink {

std::uint64_t workbook_files_buffered() noexcept { return g_buffered.load(std::memory_order_relaxed); }

int take_workbook_file_error() noexcept { return std::exchange(t_file_error, 0); }

}  // namespace quenza::sink
