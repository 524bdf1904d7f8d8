// libxlsxwriter deflates every part of a workbook at zlib's default level (6) and has
// no setting for it. The sheets of a large workbook are repetitive XML: at level 1
// they deflate about three times faster, for files about a fifth larger, and the
// deflate step is half the time of writing a big workbook.
//
// libxlsxwriter opens each part through the zip library's zipOpenNewFileInZip4_64,
// resolved at load time. This program defines that function itself, so libxlsxwriter's
// call lands here first (the executable comes first in symbol lookup); the call is
// passed on to the zip library with the fastest level when the default was asked for.
// Nothing else in the program uses the zip library.
#include "zip_level.hpp"

#include <dlfcn.h>
#include <xlsxwriter/third_party/zip.h>

#include <atomic>

namespace {

using OpenFn = int (*)(zipFile, const char*, const zip_fileinfo*, const void*, uInt, const void*, uInt, const char*,
                       int, int, int, int, int, int, const char*, uLong, uLong, uLong, int);

std::atomic<bool> g_wrapped{false};

OpenFn next_definition() {
    static const OpenFn next = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "zipOpenNewFileInZip4_64"));
    return next;
}

}  // namespace

extern "C" int zipOpenNewFileInZip4_64(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                                       const void* extrafield_local, uInt size_extrafield_local,
                                       const void* extrafield_global, uInt size_extrafield_global,
                                       const char* comment, int method, int level, int raw, int windowBits,
                                       int memLevel, int strategy, const char* password, uLong crcForCrypting,
                                       uLong versionMadeBy, uLong flagBase, int zip64) {
    OpenFn next = next_definition();
    if (next == nullptr) return ZIP_INTERNALERROR;
    if (level == Z_DEFAULT_COMPRESSION) {
        level = Z_BEST_SPEED;
        g_wrapped.store(true, std::memory_order_relaxed);
    }
    return next(file, filename, zipfi, extrafield_local, size_extrafield_local, extrafield_global,
                size_extrafield_global, comment, method, level, raw, windowBits, memLevel, strategy, password,
                crcForCrypting, versionMadeBy, flagBase, zip64);
}

namespace quenza::sink {

bool workbook_zip_uses_fast_level() noexcept { return g_wrapped.load(std::memory_order_relaxed); }

}  // namespace quenza::sink
