// libxlsxwriter deflates every part of a workbook at zlib's default level (6), on the
// thread that saves the workbook, and has no setting for either. The sheets of a large
// workbook are repetitive XML: at level 1 they deflate about three times faster, for
// files about a fifth larger, and deflating was still a third of the time of writing a
// big workbook, with every other core idle.
//
// libxlsxwriter writes each part through the zip library's zipOpenNewFileInZip4_64,
// zipWriteInFileInZip and zipCloseFileInZip, resolved at load time. This program
// defines those functions itself, so libxlsxwriter's calls land here first (the
// executable comes first in symbol lookup; the zip library's own zipClose reaches
// zipCloseFileInZip the same way). A part to be deflated is opened in the zip library
// as raw data at the fastest level; its bytes go to a ChunkedDeflater, which deflates
// them on the worker threads into one deflate stream, and the compressed chunks go to
// the zip library in order. At close the part's size and CRC are handed over with
// zipCloseFileInZipRaw64, as for any part written raw. Parts stored or already raw pass
// straight through. A part that fails (deflate, memory, or the file) fails every later
// call on its zip file up to zipClose, which the workbook writer calls on every error
// and which we wrap too, to forget the part. Nothing else in the program uses the zip
// library.
#include "workbook_zip.hpp"

#include <xlsxwriter/third_party/zip.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "chunked_deflater.hpp"
#include "next_definition.hpp"
#include "worker_pool.hpp"

namespace {

using quenza::sink::ChunkedDeflater;
using quenza::sink::next_definition;
using quenza::sink::DeflateSettings;
using quenza::sink::WorkerPool;

using OpenFn = int (*)(zipFile, const char*, const zip_fileinfo*, const void*, uInt, const void*, uInt, const char*,
                       int, int, int, int, int, int, const char*, uLong, uLong, uLong, int);
using WriteFn = int (*)(zipFile, const void*, unsigned);
using CloseFn = int (*)(zipFile);
using CloseRawFn = int (*)(zipFile, ZPOS64_T, uLong);
using CloseZipFn = int (*)(zipFile, const char*);

OpenFn real_open() {
    static const OpenFn fn = next_definition<OpenFn>("zipOpenNewFileInZip4_64");
    return fn;
}
WriteFn real_write() {
    static const WriteFn fn = next_definition<WriteFn>("zipWriteInFileInZip");
    return fn;
}
CloseFn real_close() {
    static const CloseFn fn = next_definition<CloseFn>("zipCloseFileInZip");
    return fn;
}
CloseRawFn real_close_raw() {
    static const CloseRawFn fn = next_definition<CloseRawFn>("zipCloseFileInZipRaw64");
    return fn;
}
CloseZipFn real_close_zip() {
    static const CloseZipFn fn = next_definition<CloseZipFn>("zipClose");
    return fn;
}

std::atomic<bool> g_wrapped{false};
std::atomic<std::uint64_t> g_parallel_parts{0};

// A part we deflate ourselves, from its opening until its zip file is closed.
struct Part {
    std::unique_ptr<ChunkedDeflater> deflater;  //!< null once the part failed
    int error = ZIP_OK;                         //!< once failed, what every later call returns
    int output_error = ZIP_OK;                  //!< the zip library's error on writing a chunk
    bool closed_in_zip = false;                 //!< the zip library's own state of the part is released

    int fail() {
        error = deflater && deflater->error() == ChunkedDeflater::Error::Output ? output_error : ZIP_INTERNALERROR;
        if (error == ZIP_OK) error = ZIP_INTERNALERROR;
        deflater.reset();  // its buffers are not kept for a part that cannot be finished
        return error;
    }
};

std::size_t worker_count() {
    // The writer threads are idle while a workbook is saved. A million-row sheet (590 MB
    // of XML) deflates in about 0.6 s on 6 to 8 workers, 0.9 s on 4; by then the saving
    // thread, which reads the sheet and writes the file, is the one that is busy.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// The parts open in every zip file of the process, by zip file: several workbooks may
// be saved at once, each by its own thread. One pool serves them all.
struct Registry {
    WorkerPool pool{worker_count()};
    std::mutex mutex;
    std::unordered_map<zipFile, std::unique_ptr<Part>> parts;  //!< guarded by mutex

    Part* find(zipFile file) {
        std::lock_guard lock(mutex);
        auto it = parts.find(file);
        return it == parts.end() ? nullptr : it->second.get();
    }
    std::unique_ptr<Part> take(zipFile file) {
        std::unique_ptr<Part> part;
        std::lock_guard lock(mutex);
        if (auto it = parts.find(file); it != parts.end()) {
            part = std::move(it->second);
            parts.erase(it);
        }
        return part;
    }
};

// Never destroyed: a workbook may still be being saved on another thread while the
// process exits.
Registry& registry() {
    static Registry* const r = new Registry;
    return *r;
}

}  // namespace

extern "C" int zipOpenNewFileInZip4_64(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                                       const void* extrafield_local, uInt size_extrafield_local,
                                       const void* extrafield_global, uInt size_extrafield_global,
                                       const char* comment, int method, int level, int raw, int windowBits,
                                       int memLevel, int strategy, const char* password, uLong crcForCrypting,
                                       uLong versionMadeBy, uLong flagBase, int zip64) {
    OpenFn next = real_open();
    if (next == nullptr) return ZIP_INTERNALERROR;
    if (level == Z_DEFAULT_COMPRESSION) {
        level = Z_BEST_SPEED;
        g_wrapped.store(true, std::memory_order_relaxed);
    }
    Registry& reg = registry();
    // After a failed part the zip file is broken; the workbook writer gives up on it anyway.
    if (Part* earlier = reg.find(file); earlier != nullptr && earlier->error != ZIP_OK) return earlier->error;

    const bool ours = method == Z_DEFLATED && raw == 0 && password == nullptr && real_write() != nullptr &&
                      real_close_raw() != nullptr;
    if (!ours)
        return next(file, filename, zipfi, extrafield_local, size_extrafield_local, extrafield_global,
                    size_extrafield_global, comment, method, level, raw, windowBits, memLevel, strategy, password,
                    crcForCrypting, versionMadeBy, flagBase, zip64);

    std::unique_ptr<Part> part;
    try {
        part = std::make_unique<Part>();
        Part* p = part.get();
        part->deflater = std::make_unique<ChunkedDeflater>(
            DeflateSettings{level, memLevel, strategy}, reg.pool, [file, p](const unsigned char* data, std::size_t size) {
                const int err = real_write()(file, data, static_cast<unsigned>(size));
                if (err == ZIP_OK) return true;
                p->output_error = err;
                return false;
            });
    } catch (const std::bad_alloc&) {
        return ZIP_INTERNALERROR;
    }
    // The zip library writes the compressed bytes as they come; the level still goes in
    // the part's header.
    const int err = next(file, filename, zipfi, extrafield_local, size_extrafield_local, extrafield_global,
                         size_extrafield_global, comment, method, level, /*raw=*/1, windowBits, memLevel, strategy,
                         password, crcForCrypting, versionMadeBy, flagBase, zip64);
    if (err != ZIP_OK) return err;
    try {
        std::lock_guard lock(reg.mutex);
        reg.parts[file] = std::move(part);
    } catch (const std::bad_alloc&) {
        return ZIP_INTERNALERROR;
    }
    return ZIP_OK;
}

extern "C" int zipWriteInFileInZip(zipFile file, const void* buf, unsigned len) {
    Part* part = registry().find(file);
    if (part == nullptr) {
        WriteFn next = real_write();
        return next ? next(file, buf, len) : ZIP_INTERNALERROR;
    }
    if (part->error != ZIP_OK) return part->error;
    if (!part->deflater->write(buf, len)) return part->fail();
    return ZIP_OK;
}

extern "C" int zipCloseFileInZip(zipFile file) {
    Registry& reg = registry();
    Part* part = reg.find(file);
    if (part == nullptr) {
        CloseFn next = real_close();
        return next ? next(file) : ZIP_INTERNALERROR;
    }
    if (part->error == ZIP_OK && part->deflater->finish()) {
        ChunkedDeflater& deflater = *part->deflater;
        if (deflater.chunks_dispatched() > 0) g_parallel_parts.fetch_add(1, std::memory_order_relaxed);
        const ZPOS64_T size = deflater.input_size();
        const uLong crc = deflater.crc();
        reg.take(file);
        return real_close_raw()(file, size, crc);
    }
    // A failed part: the zip library lets go of what it holds for the part, and the part
    // stays registered until its zip file is closed, which then fails too.
    if (part->error == ZIP_OK) part->fail();
    if (!part->closed_in_zip) {
        part->closed_in_zip = true;
        real_close_raw()(file, 0, 0);
    }
    return part->error;
}

extern "C" int zipClose(zipFile file, const char* global_comment) {
    // The part is forgotten before the zip library frees the zip file: another workbook's
    // zip file may get the same address the moment it is freed. A part the writer left
    // open is closed first, as the zip library would, while it is still registered.
    if (Part* part = registry().find(file); part != nullptr && !part->closed_in_zip) zipCloseFileInZip(file);
    // Only a failed part is left by now.
    std::unique_ptr<Part> failed = registry().take(file);
    CloseZipFn next = real_close_zip();
    const int err = next ? next(file, global_comment) : ZIP_INTERNALERROR;
    return failed && err == ZIP_OK ? failed->error : err;
}

namespace quenza::sink {

bool workbook_zip_uses_fast_level() noexcept { return g_wrapped.load(std::memory_order_relaxed); }

std::uint64_t workbook_parts_deflated_in_parallel() noexcept {
    return g_parallel_parts.load(std::memory_order_relaxed);
}

}  // namespace quenza::sink
