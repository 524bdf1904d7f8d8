#include "raw_deflate.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <memory>
#include <new>

#include "byte_buffer.hpp"

namespace quenza::sink::raw_deflate {
namespace {

std::size_t level_buffer_size(int level) noexcept {
    switch (level) {
        case 1: return ISAL_DEF_LVL1_DEFAULT;
        case 2: return ISAL_DEF_LVL2_DEFAULT;
        case 3: return ISAL_DEF_LVL3_DEFAULT;
        default: return 0;
    }
}

// A compression state per thread: a few hundred KiB of history, hash tables and tokens,
// set up once per thread rather than once per call.
class ThreadState {
public:
    //! The state reset for a new stream at `level`; null when memory runs out.
    isal_zstream* fresh(int level) noexcept {
        if (!stream_) {
            stream_.reset(new (std::nothrow) isal_zstream);
            if (!stream_) return nullptr;
            isal_deflate_init(stream_.get());
        } else {
            isal_deflate_reset(stream_.get());
        }
        const std::size_t need = level_buffer_size(level);
        if (need > level_buffer_size_) {
            level_buffer_.reset(new (std::nothrow) unsigned char[need]);
            level_buffer_size_ = level_buffer_ ? need : 0;
            if (!level_buffer_) return nullptr;
        }
        isal_zstream* s = stream_.get();
        s->level = static_cast<std::uint32_t>(level);
        s->level_buf = need > 0 ? level_buffer_.get() : nullptr;
        s->level_buf_size = static_cast<std::uint32_t>(need);
        s->gzip_flag = IGZIP_DEFLATE;
        s->hist_bits = 0;  // the full 32 KiB window
        return s;
    }

private:
    std::unique_ptr<isal_zstream> stream_;
    std::unique_ptr<unsigned char[]> level_buffer_;
    std::size_t level_buffer_size_ = 0;
};

thread_local ThreadState t_state;

}  // namespace

Status compress(int level, std::span<const unsigned char> dictionary, std::span<const unsigned char> input, bool last,
                ByteBuffer& out) noexcept {
    if (level < 0 || level > ISAL_DEF_MAX_LEVEL) return Status::Refused;
    if (input.size() > UINT32_MAX) return Status::Refused;
    isal_zstream* s = t_state.fresh(level);
    if (!s) return Status::Memory;
    if (!dictionary.empty()) {
        const std::span<const unsigned char> history = dictionary.last(std::min(dictionary.size(), kWindow));
        if (isal_deflate_set_dict(s, const_cast<unsigned char*>(history.data()),
                                  static_cast<std::uint32_t>(history.size())) != COMP_OK)
            return Status::Refused;
    }
    s->next_in = const_cast<unsigned char*>(input.data());
    s->avail_in = static_cast<std::uint32_t>(input.size());
    s->flush = last ? NO_FLUSH : SYNC_FLUSH;
    s->end_of_stream = last ? 1 : 0;
    // Text deflates to well under a quarter; other input grows the room as it needs.
    std::size_t room = input.size() / 4 + 4096;
    for (;;) {
        char* at = out.tail(room);
        if (!at) return Status::Memory;
        room = std::min<std::size_t>(out.capacity() - out.size(), UINT32_MAX);
        s->next_out = reinterpret_cast<unsigned char*>(at);
        s->avail_out = static_cast<std::uint32_t>(room);
        if (isal_deflate(s) != COMP_OK) return Status::Refused;
        out.advance(room - s->avail_out);
        // Done when the stream has ended, or when all input is out and the flush written.
        const bool complete = last ? s->internal_state.state == ZSTATE_END
                                   : s->avail_in == 0 && s->internal_state.state == ZSTATE_NEW_HDR;
        if (complete) return Status::Ok;
        if (s->avail_out > 0) return Status::Refused;  // stopped short with room left
        room = std::max<std::size_t>(room, 64 * 1024);
    }
}

std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size) noexcept {
    return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}

}  // namespace quenza::sink::raw_deflate
