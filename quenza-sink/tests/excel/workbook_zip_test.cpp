// The zip calls of the workbook writer, as this program wraps them, on a zip file kept
// in memory whose writes can be made to fail.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <xlsxwriter/third_party/zip.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace {

// A zip file in memory that refuses writes past `limit` bytes. When the zip library closes
// it, `on_close` runs: the zip file's handle is still valid then, for the last time.
struct MemoryZip {
    std::string bytes;
    std::size_t position = 0;
    std::size_t limit = std::string::npos;
    zipFile handle = nullptr;
    int write_after_close = ZIP_OK;  //!< what zipWriteInFileInZip on the closing handle returned

    static voidpf open(voidpf opaque, const void*, int) { return opaque; }
    static uLong read(voidpf, voidpf, void*, uLong) { return 0; }
    static uLong write(voidpf opaque, voidpf, const void* buf, uLong size) {
        auto& z = *static_cast<MemoryZip*>(opaque);
        if (z.position + size > z.limit) return 0;
        if (z.bytes.size() < z.position + size) z.bytes.resize(z.position + size);
        std::memcpy(z.bytes.data() + z.position, buf, size);
        z.position += size;
        return size;
    }
    static ZPOS64_T tell(voidpf opaque, voidpf) { return static_cast<MemoryZip*>(opaque)->position; }
    static long seek(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
        auto& z = *static_cast<MemoryZip*>(opaque);
        const ZPOS64_T base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0
                              : origin == ZLIB_FILEFUNC_SEEK_CUR ? z.position
                                                                 : z.bytes.size();
        z.position = static_cast<std::size_t>(base + offset);
        return 0;
    }
    static int close(voidpf opaque, voidpf) {
        auto& z = *static_cast<MemoryZip*>(opaque);
        z.write_after_close = zipWriteInFileInZip(z.handle, "x", 1);
        return 0;
    }
    static int error(voidpf, voidpf) { return 0; }

    bool open_zip() {
        using OpenZipFn = zipFile (*)(const void*, int, zipcharpc*, zlib_filefunc64_def*);
        // The zip library comes with the workbook writer; this program does not wrap zipOpen2_64.
        auto open_zip = reinterpret_cast<OpenZipFn>(dlsym(RTLD_DEFAULT, "zipOpen2_64"));
        if (open_zip == nullptr) return false;
        zlib_filefunc64_def functions{open, read, write, tell, seek, close, error, this};
        handle = open_zip("memory", APPEND_STATUS_CREATE, nullptr, &functions);
        return handle != nullptr;
    }
};

int open_part(zipFile file) {
    // As the workbook writer opens every part.
    zip_fileinfo info{};
    return zipOpenNewFileInZip4_64(file, "xl/worksheets/sheet1.xml", &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr,
                                   0, 0, 0, 0);
}

std::string random_bytes(std::size_t n) {
    std::mt19937 rng(3);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// A part that failed is forgotten before the zip library frees its zip file: another
// workbook saved at the same time may get a zip file at that address at once, and must not
// inherit the failed part (its parts would fail, or go out undeflated as if they were).
TEST(WorkbookZip, FailedPartIsForgottenBeforeTheZipFileIsFreed) {
    struct Case {
        const char* what;
        std::size_t part_bytes;
        std::size_t limit;
        bool close_part;  //!< false: the writer gives up on the part and closes the zip file
    };
    const Case cases[] = {
        {"fails when the part is closed", 200 * 1024, 100 * 1024, true},
        {"fails while written, in chunks", 3 << 20, 1 << 20, false},
        {"fails while written, part then closed", 3 << 20, 1 << 20, true},
        {"succeeds, left open", 200 * 1024, std::string::npos, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryZip zip;
        ASSERT_TRUE(zip.open_zip());
        ASSERT_EQ(open_part(zip.handle), ZIP_OK);
        zip.limit = c.limit;
        const std::string data = random_bytes(c.part_bytes);
        int err = ZIP_OK;
        for (std::size_t at = 0; at < data.size() && err == ZIP_OK; at += 64 * 1024)
            err = zipWriteInFileInZip(zip.handle, data.data() + at,
                                      static_cast<unsigned>(std::min<std::size_t>(64 * 1024, data.size() - at)));
        if (c.close_part && err == ZIP_OK) err = zipCloseFileInZip(zip.handle);
        else if (c.close_part) zipCloseFileInZip(zip.handle);
        const int closed = zipClose(zip.handle, nullptr);
        if (c.limit != std::string::npos) EXPECT_NE(closed == ZIP_OK && err == ZIP_OK, true);
        else EXPECT_EQ(closed, ZIP_OK);
        // Nothing of ours is left for the handle: the zip library's own answer, no part open.
        EXPECT_EQ(zip.write_after_close, ZIP_PARAMERROR);
    }
}

}  // namespace
