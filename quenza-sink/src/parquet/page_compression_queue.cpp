/*
 * Compresses submitted pages on whichever threads call run(), with one mutex guarding the queue,
 * the counters and the recycled compressors and buffers. Compression and copying happen outside
 * that lock. A waiting thread first helps to empty the queue, then sleeps until the pages held by
 * others are finished. A failed page also counts as finished, so waiting alone doesn't show
 * success; failure() does.
 */
#include "parquet/page_compression_queue.hpp"

#include <climits>
#include <cstring>

namespace quenza::sink::parquet {
namespace {

// Recycled value buffers kept for the next pages (each about a page in size).
constexpr std::size_t kMaxSpareBuffers = 16;

}  // namespace

PageCompressionQueue::PageCompressionQueue(ParquetCompression compression)
    : compression_(compression), codec_(PageCompressor(compression).codec()) {}

void PageCompressionQueue::submit(PageSlot* slot) {
    // Counted before the page is queued, so no other thread can subtract the body's size before it
    // was added.
    slot->group->held_bytes.fetch_add(static_cast<std::int64_t>(slot->body.size()), std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    ++slot->group->pending;
    queued_.push_back(slot);
}

// Called with the mutex held. A new compressor is made only when none is idle.
std::unique_ptr<PageCompressor> PageCompressionQueue::take_compressor() {
    if (compressors_.empty()) return std::make_unique<PageCompressor>(compression_);
    auto compressor = std::move(compressors_.back());
    compressors_.pop_back();
    return compressor;
}

void PageCompressionQueue::run() {
    std::unique_lock lock(mutex_);
    while (!queued_.empty()) {
        PageSlot* slot = queued_.front();
        queued_.pop_front();
        ++in_flight_;
        auto compressor = take_compressor();
        BlockArena* arena = slot->group->arena;
        lock.unlock();

        std::optional<std::string> failed;
        const std::string_view body(slot->body.data() + slot->body_offset, slot->body.size() - slot->body_offset);
        std::string_view compressed;
        std::string header;
        // The page header takes both sizes as 32-bit signed integers.
        if (body.size() > INT32_MAX) {
            failed = "a page holds more than 2 GiB";
        } else if (!compressor->compress(body, compressed)) {
            failed = *compressor->failure();
        } else {
            write_page_header(header, slot->info, static_cast<std::int32_t>(body.size()),
                              static_cast<std::int32_t>(compressed.size()));
            const std::size_t size = header.size() + compressed.size();
            // Threads may be finishing pages of the same group at once, so the arena is used under
            // the lock; the copy needs none, as each page has its own range.
            lock.lock();
            char* bytes = arena->allocate(size);
            lock.unlock();
            if (bytes) {
                std::memcpy(bytes, header.data(), header.size());
                std::memcpy(bytes + header.size(), compressed.data(), compressed.size());
                slot->bytes = std::string_view(bytes, size);
                slot->info.size = size;
                slot->uncompressed_size = header.size() + body.size();
            } else {
                failed = "out of memory for compressed pages";
            }
        }
        const auto body_size = static_cast<std::int64_t>(slot->body.size());
        std::string spare = std::move(slot->body);
        slot->body = std::string();
        // Swaps the body's size for the compressed one: a 1000-byte body stored in 300 bytes adds
        // -700. A failed page has empty `bytes`, so its whole body is subtracted.
        slot->group->held_bytes.fetch_add(static_cast<std::int64_t>(slot->bytes.size()) - body_size,
                                          std::memory_order_relaxed);

        lock.lock();
        if (failed) {
            if (!failure_) failure_ = std::move(failed);
        } else {
            compressors_.push_back(std::move(compressor));  // a failed one may keep bad state
        }
        if (spare_buffers_.size() < kMaxSpareBuffers) {
            spare.clear();
            spare_buffers_.push_back(std::move(spare));
        }
        // The slot is complete by now and isn't touched after this, since a waiter may release it
        // once the group has nothing pending.
        const bool group_done = --slot->group->pending == 0;
        // The in-flight decrement must stay the first operand; behind `group_done` it would be
        // skipped whenever a group finishes.
        if ((--in_flight_ == 0 && queued_.empty()) || group_done) idle_.notify_all();
    }
}

void PageCompressionQueue::wait_idle() {
    run();
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return in_flight_ == 0 && queued_.empty(); });
}

void PageCompressionQueue::wait_group(const PageGroup& group) {
    // This compresses queued pages of other groups too, not just those of `group`.
    run();
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&group] { return group.pending == 0; });
}

std::string PageCompressionQueue::take_buffer() {
    std::lock_guard lock(mutex_);
    if (spare_buffers_.empty()) return {};
    std::string buffer = std::move(spare_buffers_.back());
    spare_buffers_.pop_back();
    return buffer;
}

std::optional<std::string> PageCompressionQueue::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

}  // namespace quenza::sink::parquet
