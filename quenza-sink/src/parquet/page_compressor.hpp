#pragma once
// Compression of page bodies with the codec of a file. A compressor reuses its
// buffer and codec contexts from page to page; one thread uses it at a time.

#include <optional>
#include <string>
#include <string_view>

#include "parquet/parquet_metadata.hpp"
#include "quenza-sink/parquet_sink.hpp"

typedef struct z_stream_s z_stream;
typedef struct ZSTD_CCtx_s ZSTD_CCtx;

namespace quenza::sink::parquet {

class PageCompressor {
public:
    explicit PageCompressor(ParquetCompression compression);
    ~PageCompressor();
    PageCompressor(const PageCompressor&) = delete;
    PageCompressor& operator=(const PageCompressor&) = delete;

    CompressionCodec codec() const noexcept { return codec_; }

    //! Compresses one page body. `output` views the input itself (uncompressed) or
    //! the compressor's buffer, valid until the next call. Returns false on a codec
    //! failure, which failure() then describes; the first failure sticks.
    bool compress(std::string_view input, std::string_view& output);
    const std::optional<std::string>& failure() const noexcept { return failure_; }

private:
    bool fail(std::string text);
    char* reserve(std::size_t bound);
    bool compress_snappy(std::string_view input, std::string_view& output);
    bool compress_gzip(std::string_view input, std::string_view& output);
    bool compress_lz4(std::string_view input, std::string_view& output);
    bool compress_zstd(std::string_view input, std::string_view& output);

    CompressionCodec codec_;
    int level_;
    std::string buffer_;
    z_stream* zlib_ = nullptr;
    ZSTD_CCtx* zstd_ = nullptr;
    std::optional<std::string> failure_;
};

}  // namespace quenza::sink::parquet
