/*
 * Decodes a Brotli stream into a string and accepts it only when its length is exactly the one
 * announced. The string_view overload does the work, passing output through a 64 KiB buffer; the
 * WebFile overload hands it the body and size of a file and puts the file's path in front of an
 * error. Failures come back as error text, and output decoded before the failure is dropped.
 */
#include "corvane-bundle/decompress.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <memory>

#include <fmt/format.h>

namespace corvane::bundle {

namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

quenza::Result<std::string, std::string> decompress(std::string_view brotli, std::size_t expected_size) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) {
        return quenza::make_err(std::string("cannot create a Brotli decoder"));
    }

    std::string out;
    out.reserve(expected_size);
    std::array<std::uint8_t, 64 * 1024> chunk{};
    auto next_in = reinterpret_cast<const std::uint8_t*>(brotli.data());
    std::size_t available_in = brotli.size();

    for (;;) {
        std::uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
        // Checked before the result, on every round, so a stream that expands far beyond
        // expected_size is stopped at most one chunk past it.
        if (out.size() > expected_size) {
            return quenza::make_err(
                fmt::format("decompressed content is longer than the expected {} bytes", expected_size));
        }
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // The decoder stops at the end of the stream and leaves the rest uncounted as
                // consumed, so a nonzero rest is foreign data.
                if (available_in != 0) {
                    return quenza::make_err(fmt::format("{} bytes follow the end of the Brotli stream", available_in));
                }
                if (out.size() != expected_size) {
                    return quenza::make_err(
                        fmt::format("decompressed {} bytes, expected {}", out.size(), expected_size));
                }
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
            // The first call already had the whole input, so a request for more means that the
            // stream breaks off early.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                return quenza::make_err(std::string("truncated Brotli stream"));
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return quenza::make_err(fmt::format(
                    "damaged Brotli stream: {}", BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))));
        }
    }
}

quenza::Result<std::string, std::string> decompress(const WebFile& file) {
    auto content = decompress(file.brotli_body, file.size);
    if (!content) {
        return quenza::make_err(fmt::format("{}: {}", file.path, content.error()));
    }
    return std::move(content).value();
}

}  // namespace corvane::bundle
