/*
 * Turns one page body into compressed bytes with the codec chosen at construction. compress()
 * hands an uncompressed page back as a view of the input and sends the others to one routine per
 * codec. Each routine sizes the shared buffer for the worst case with reserve(), compresses into
 * it and sets the output view last, so a failure leaves the caller's view untouched. The gzip and
 * zstd contexts are created by the first page that needs them, reused afterwards and freed by the
 * destructor.
 */
#include "parquet/page_compressor.hpp"

#include <lz4.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace quenza::sink::parquet {
namespace {

// Hadoop's LZ4 codec decompresses into buffers of this size, so no block may be larger.
constexpr std::size_t kLz4BlockSize = 256 * 1024;

CompressionCodec codec_of(ParquetCompression::Codec codec) {
    switch (codec) {
        case ParquetCompression::Codec::Uncompressed: return CompressionCodec::Uncompressed;
        case ParquetCompression::Codec::Snappy: return CompressionCodec::Snappy;
        case ParquetCompression::Codec::Gzip: return CompressionCodec::Gzip;
        case ParquetCompression::Codec::Lz4: return CompressionCodec::Lz4;
        case ParquetCompression::Codec::Zstd: return CompressionCodec::Zstd;
    }
    return CompressionCodec::Uncompressed;
}

// Shifts make the byte order independent of the host: 262144 (0x00040000) is stored as 00 04 00
// 00.
void put_u32_be(char* p, std::uint32_t v) {
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}

}  // namespace

PageCompressor::PageCompressor(ParquetCompression compression)
    : codec_(codec_of(compression.codec)), level_(compression.level.value_or(0)) {}

PageCompressor::~PageCompressor() {
    if (zlib_) {
        deflateEnd(zlib_);
        delete zlib_;
    }
    if (zstd_) ZSTD_freeCCtx(zstd_);
}

bool PageCompressor::compress(std::string_view input, std::string_view& output) {
    switch (codec_) {
        case CompressionCodec::Uncompressed: output = input; return true;
        case CompressionCodec::Snappy: return compress_snappy(input, output);
        case CompressionCodec::Gzip: return compress_gzip(input, output);
        case CompressionCodec::Lz4: return compress_lz4(input, output);
        case CompressionCodec::Zstd: return compress_zstd(input, output);
    }
    return fail("unknown compression codec");
}

// Returns false so that a codec routine can record its error and leave in one statement.
bool PageCompressor::fail(std::string text) {
    if (!failure_) failure_ = std::move(text);
    return false;
}

// Growing may move the buffer, so a routine reserves once, for its worst case, before it writes
// anything.
char* PageCompressor::reserve(std::size_t bound) {
    // Grow only: resizing down and up again would zero the bytes each time.
    if (buffer_.size() < bound) buffer_.resize(bound);
    return buffer_.data();
}

bool PageCompressor::compress_snappy(std::string_view input, std::string_view& output) {
    char* out = reserve(snappy::MaxCompressedLength(input.size()));
    std::size_t length = 0;
    snappy::RawCompress(input.data(), input.size(), out, &length);
    output = {out, length};
    return true;
}

bool PageCompressor::compress_gzip(std::string_view input, std::string_view& output) {
    if (!zlib_) {
        zlib_ = new z_stream{};
        // 15 window bits plus 16 asks zlib for the gzip wrapper.
        if (deflateInit2(zlib_, level_, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            // A null pointer makes the next page try again and keeps the destructor from ending a
            // stream that never started.
            delete zlib_;
            zlib_ = nullptr;
            return fail("gzip: cannot initialise the compressor");
        }
    } else if (deflateReset(zlib_) != Z_OK) {
        return fail("gzip: cannot reset the compressor");
    }
    const uLong bound = deflateBound(zlib_, static_cast<uLong>(input.size()));
    char* out = reserve(bound);
    zlib_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zlib_->avail_in = static_cast<uInt>(input.size());
    zlib_->next_out = reinterpret_cast<Bytef*>(out);
    zlib_->avail_out = static_cast<uInt>(bound);
    // The output space covers deflateBound(), so one Z_FINISH call must end the stream; any other
    // result is a failure.
    int rc = deflate(zlib_, Z_FINISH);
    if (rc != Z_STREAM_END) return fail(fmt::format("gzip: {}", zlib_->msg ? zlib_->msg : zError(rc)));
    output = {out, static_cast<std::size_t>(zlib_->total_out)};
    return true;
}

bool PageCompressor::compress_lz4(std::string_view input, std::string_view& output) {
    // Hadoop framing: per block, big-endian uncompressed and compressed sizes, then the raw LZ4 block.
    const std::size_t blocks = std::max<std::size_t>(1, (input.size() + kLz4BlockSize - 1) / kLz4BlockSize);
    // 600000 input bytes make 3 blocks (262144, 262144 and 75712), so this reserves 3 * 8 header
    // bytes plus three times the bound of a full block.
    const std::size_t bound =
        blocks * 8 +
        static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(std::min(input.size(), kLz4BlockSize)))) * blocks;
    char* out = reserve(bound);
    std::size_t written = 0;
    std::size_t consumed = 0;
    // The body runs once even for empty input, which still yields one framed block with an
    // uncompressed size of 0.
    do {
        const std::size_t take = std::min(input.size() - consumed, kLz4BlockSize);
        const int capacity = LZ4_compressBound(static_cast<int>(take));
        // The block goes 8 bytes past its header's place, as its compressed size is known only
        // afterwards.
        const int n =
            LZ4_compress_default(input.data() + consumed, out + written + 8, static_cast<int>(take), capacity);
        if (n <= 0) return fail("lz4: compression failed");
        put_u32_be(out + written, static_cast<std::uint32_t>(take));
        put_u32_be(out + written + 4, static_cast<std::uint32_t>(n));
        written += 8 + static_cast<std::size_t>(n);
        consumed += take;
    } while (consumed < input.size());
    output = {out, written};
    return true;
}

bool PageCompressor::compress_zstd(std::string_view input, std::string_view& output) {
    if (!zstd_) {
        // The context stays local until it accepts the level, so a failed setup leaves zstd_ null
        // and the next page starts over.
        ZSTD_CCtx* context = ZSTD_createCCtx();
        if (!context) return fail("zstd: cannot create a compression context");
        std::size_t rc = ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level_);
        if (ZSTD_isError(rc)) {
            ZSTD_freeCCtx(context);
            return fail(fmt::format("zstd: {}", ZSTD_getErrorName(rc)));
        }
        zstd_ = context;
    }
    char* out = reserve(ZSTD_compressBound(input.size()));
    // Each call writes a complete frame and keeps the level set on the context.
    std::size_t n = ZSTD_compress2(zstd_, out, buffer_.size(), input.data(), input.size());
    if (ZSTD_isError(n)) return fail(fmt::format("zstd: {}", ZSTD_getErrorName(n)));
    output = {out, n};
    return true;
}

}  // namespace quenza::sink::parquet
