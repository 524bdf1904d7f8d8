#pragma once
// Pages are compressed outside the columns' turns. A column writer that closes
// a page hands the page body to this queue and carries on; any thread
// compresses queued pages (the batch writers do, once their batch is in every
// column), so several batch writers of one entity compress in parallel. Every
// page keeps its slot in its column chunk: the order of pages never depends on
// who compressed them. Pages belong to the row group they were written for:
// its arena takes their compressed bytes, and it is complete once none of its
// pages waits any more.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "block_arena.hpp"
#include "parquet/page_compressor.hpp"
#include "parquet/parquet_metadata.hpp"
#include "quenza-sink/parquet_sink.hpp"

namespace quenza::sink::parquet {

//! The pages of one row group: where their compressed bytes go, the memory
//! they hold and how many still wait for compression.
struct PageGroup {
    explicit PageGroup(BlockArena* pages_arena = nullptr) : arena(pages_arena) {}
    BlockArena* arena;
    //! Bodies of the pages not yet compressed, then their compressed bytes.
    std::atomic<std::int64_t> held_bytes{0};
    //! Pages queued or being compressed; guarded by the queue's lock.
    std::int64_t pending = 0;
};

//! One page of a column chunk, first as its uncompressed body, then as the
//! bytes that go to the file.
struct PageSlot {
    std::string body;  //!< the body (levels, values) from body_offset on; freed once compressed
    std::size_t body_offset = 0;
    PageInfo info;                        //!< what its header says (info.size is set with `bytes`)
    std::string_view bytes;               //!< once compressed: page header, then the compressed body (in the arena)
    std::uint64_t uncompressed_size = 0;  //!< page header plus uncompressed body
    PageGroup* group = nullptr;           //!< the row group the page belongs to
};

class PageCompressionQueue {
public:
    explicit PageCompressionQueue(ParquetCompression compression);
    PageCompressionQueue(const PageCompressionQueue&) = delete;
    PageCompressionQueue& operator=(const PageCompressionQueue&) = delete;

    CompressionCodec codec() const noexcept { return codec_; }

    //! Queues a page of `slot->group`; the slot must stay where it is until that
    //! group has no pending page (wait_group()).
    void submit(PageSlot* slot);
    //! Compresses queued pages until the queue is empty. Any thread may call it.
    void run();
    //! Compresses what is queued, then waits for the pages other threads hold.
    void wait_idle();
    //! Compresses what is queued, then waits until no page of `group` is pending.
    void wait_group(const PageGroup& group);

    //! An empty buffer for the next page's values, with capacity when one was recycled.
    std::string take_buffer();
    //! The first codec failure, if any.
    std::optional<std::string> failure() const;

private:
    std::unique_ptr<PageCompressor> take_compressor();

    const ParquetCompression compression_;
    const CompressionCodec codec_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<PageSlot*> queued_;
    std::size_t in_flight_ = 0;
    std::vector<std::unique_ptr<PageCompressor>> compressors_;  //!< idle ones, with their contexts
    std::vector<std::string> spare_buffers_;
    std::optional<std::string> failure_;
};

}  // namespace quenza::sink::parquet
