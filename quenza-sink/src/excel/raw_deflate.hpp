#pragma once
// Raw deflate (no zlib or gzip wrapper) and the CRC-32 of zip, on Intel's ISA-L igzip:
// several times zlib's speed at its fastest levels, on any x86-64 or ARM64.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quenza::sink {

class ByteBuffer;

namespace raw_deflate {

constexpr int kDefaultLevel = 1;  //!< igzip's levels run 0 (fastest) to 3
constexpr std::size_t kWindow = 32 * 1024;

enum class Status {
    Ok,
    Refused,  //!< igzip refused the level or the dictionary, or failed
    Memory,   //!< a buffer could not be allocated
};

//! Appends `input` deflated at `level` to `out`, as the blocks of one deflate stream.
//! The last `kWindow` bytes of `dictionary` are history that matches may reach into
//! (the data before `input` in the stream). With `last` the stream ends here (a final
//! block); otherwise it stops on a byte boundary after a non-final empty stored block,
//! so that another call's output can follow it. Uses a state kept per thread.
Status compress(int level, std::span<const unsigned char> dictionary, std::span<const unsigned char> input, bool last,
                ByteBuffer& out) noexcept;

//! zip's (and zlib's) CRC-32 of `data`, continuing from `crc` (0 to start).
std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size) noexcept;

}  // namespace raw_deflate
}  // namespace quenza::sink
